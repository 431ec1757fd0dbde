// vorndata [--batch] [configuration file]
#include <string>
#include <vector>

#include "core/program.h"
#include "platform/linux.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool batch = false;
  if (!args.empty() && args.front() == "--batch") {
    batch = true;
    args.erase(args.begin());
  }
  vorn::InstallLinuxPlatform(batch);
  int code = vorn::RunProgram(args);
  vorn::Plat().process->Exit(code);
}
