// The command interpreter: every line typed by a user, by the sysop or read
// from an import file is normalised, matched against the command table and
// carried out.
#pragma once

#include <string>
#include <string_view>

#include "core/globals.h"

namespace vorn {

// Handles one line for the channel (CurIntf, CurChan); CurChan -1 is the
// console.  The line is cut to 255 characters.
void ProcessLine(std::string_view line);

// The command table: the number (1..25) of the first row, from row `first`
// on, whose test takes the upper-cased, trimmed, non-empty line typed on
// channel `chan` (-1 the console) in access mode `mode`.  Pure: it looks at
// its arguments only.
int MatchCommand(std::string_view line, int16_t chan, AccessMode mode, int first = 1);

// Each backspace erases itself and the character before it.
void EraseBackspaces(std::string& s);
// Deletes the commas at the front.
void StripLeadingCommas(std::string& s);
// Cuts the next comma-separated field off the front (blanks trimmed).
std::string NextField(std::string& s);
// Cuts the next blank-separated word off the front of `s`, and the blanks
// behind it.
std::string NextWord(std::string& s);

}  // namespace vorn
