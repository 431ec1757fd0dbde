// GET and DIR on the public directory, and the date and time command.
#pragma once

#include <string>
#include <string_view>

#include "core/text.h"

namespace vorn {

// First character of the date and time command: a character above 127 that
// the console can type (the degree sign of code page 437).
inline constexpr char SysopMarker = '\xF8';

extern Text GetName;

void GetCommand(std::string line);
void DirCommand(std::string line);
void ListPublicDir(std::string_view prefix);
// True when the line was a date and time command (and has been handled).
bool DateTimeCommand(std::string line);

}  // namespace vorn
