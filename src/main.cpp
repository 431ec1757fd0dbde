// vorndata [--batch] [configuration file]
// vorndata --repair [configuration file]
// vorndata --passwd CALL [users file]
#include <string>
#include <vector>

#include "core/program.h"
#include "links/logins.h"
#include "platform/linux.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // The repair writes lines only: it runs with the batch console.
  if (!args.empty() && args.front() == "--repair") {
    args.erase(args.begin());
    vorn::InstallLinuxPlatform(true);
    int code = vorn::RunRepair(args);
    vorn::Plat().process->Exit(code);
  }
  // Setting a password asks at the terminal and writes lines only.
  if (!args.empty() && args.front() == "--passwd") {
    args.erase(args.begin());
    vorn::InstallLinuxPlatform(true);
    int code = vorn::RunPasswd(args);
    vorn::Plat().process->Exit(code);
  }
  bool batch = false;
  if (!args.empty() && args.front() == "--batch") {
    batch = true;
    args.erase(args.begin());
  }
  vorn::InstallLinuxPlatform(batch);
  int code = vorn::RunProgram(args);
  vorn::Plat().process->Exit(code);
}
