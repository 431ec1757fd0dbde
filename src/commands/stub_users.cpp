// Placeholder definitions; replaced by the real implementation of commands/users.h.
#include "commands/users.h"

namespace vorn {

std::string ChannelCall() { return "SYSOP"; }
bool UsersTell(std::string_view) { return false; }
void TellAll(std::string_view) {}
void TellUser(std::string_view, std::string_view) {}

}  // namespace vorn
