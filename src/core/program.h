// The program body: start-up screen, defaults, configuration, database,
// interface bring-up, the main loop and the shutdown.
#pragma once

#include <string>
#include <vector>

namespace vorn {

// The arguments after the program name (and after --batch); the first, if
// any, names the configuration file.
extern std::vector<std::string> CommandLineArgs;

// Runs the whole program on the installed platform; returns the exit code
// (0 after Ctrl-F3).  Early ends (configuration errors, a declined database
// creation, a fatal store error) leave through Process::Exit.
int RunProgram(const std::vector<std::string>& args);

void StartupScreen();
// Brings interface CurIntf into host mode (the welcome text, the autoexec
// commands, Y and I).
void BringUpInterface(int n);
// One cycle of the main loop: the inner passes, the beacon, the status
// refresh and the automatic backup.
void MainLoopCycle();
void Shutdown();

}  // namespace vorn
