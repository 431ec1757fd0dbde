// The program body: start-up screen, defaults, configuration, database,
// interface bring-up, the main loop and the shutdown.
#pragma once

#include <string>
#include <vector>

#include "core/main_loop.h"
#include "core/shutdown.h"
#include "core/startup.h"

namespace vorn {

// The arguments after the program name (and after --batch); the first, if
// any, names the configuration file.
extern std::vector<std::string> CommandLineArgs;

// Runs the whole program on the installed platform; returns the exit code
// (0 after Ctrl-F3).  Early ends (configuration errors, a declined database
// creation, a fatal store error) leave through Process::Exit.
int RunProgram(const std::vector<std::string>& args);
// vorndata --repair [config]: reads the configuration for the paths, then
// rebuilds the database file set (RepairDatabase) and reports.  Returns 0
// when the set is sound afterwards, else kRepairFailedExit.
int RunRepair(const std::vector<std::string>& args);
// Exit code when the database could not be repaired (a repair at start-up
// or the --repair run).
inline constexpr int kRepairFailedExit = 11;

}  // namespace vorn
