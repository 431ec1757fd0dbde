// Placeholder definitions until the program body lands.
#include "core/program.h"

namespace vorn {

std::vector<std::string> CommandLineArgs;

int RunProgram(const std::vector<std::string>& args) {
  CommandLineArgs = args;
  return 0;
}
void StartupScreen() {}
void BringUpInterface(int) {}
void MainLoopCycle() {}
void Shutdown() {}

}  // namespace vorn
