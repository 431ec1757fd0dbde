// USERS, TELL and the identity of the person on a channel.
#pragma once

#include <string>
#include <string_view>

namespace vorn {

// "SYSOP" at the console, empty for a channel without a link, else the
// connected station's call sign with an SSID.
std::string ChannelCall();
// True when the line was USERS or TELL (and has been handled).
bool UsersTell(std::string_view line);
void TellAll(std::string_view message);
void TellUser(std::string_view target, std::string_view message);

}  // namespace vorn
