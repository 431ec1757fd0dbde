// The orderly end of the program, and the ends that close the database
// first.
#pragma once

#include <string_view>

namespace vorn {

// The journal lines still collected are written, the database file set is
// closed, the screen cleared.
void Shutdown();
// Closes the database file set; a member that is not open (a set that could
// not be made or reopened) is left alone rather than closed twice.  A set
// closed whole is marked closed; one that was not whole is left for the
// repair at the next start.
void CloseOpenDatabase();
// An input error that nothing handles: reported with its number, which is
// also the exit code, after the database is closed.
[[noreturn]] void EndOnIoError(int code, std::string_view name);

}  // namespace vorn
