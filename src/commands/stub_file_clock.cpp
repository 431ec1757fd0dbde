// Placeholder definitions; replaced by the real implementation of commands/file_clock.h.
#include "commands/file_clock.h"

namespace vorn {

Text GetName;

void GetCommand(std::string) {}
void DirCommand(std::string) {}
void ListPublicDir(std::string_view) {}
bool DateTimeCommand(std::string) { return false; }

}  // namespace vorn
