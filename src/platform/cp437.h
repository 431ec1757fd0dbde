// Code page 437, the program's own character set, and its UTF-8 form.
//
// Every byte the program stores or shows is a character of code page 437
// (box characters, the mode markers, the degree sign that starts the sysop's
// date and time command).  The terminal and the batch console speak UTF-8;
// these routines translate between the two.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

// The Unicode code point drawn for a code page 437 byte.  Bytes 1..31 and 127
// are the PC's glyphs (smileys, arrows, the triangle 16); byte 0 is U+0000.
char32_t Cp437ToUnicode(uint8_t c);

// The code page 437 byte for a code point, or -1 when the code page has no
// such character.  Only ASCII and bytes 128..255 are produced (a typed arrow
// glyph is not a control character); a few look-alikes (Greek beta and mu,
// the ohm sign) map to the PC character that shows them.
int UnicodeToCp437(char32_t cp);

// Appends the UTF-8 form of a code point.
void AppendUtf8(char32_t cp, std::string* out);

// One step of UTF-8 decoding at the front of `bytes`.
struct Utf8Step {
  enum Kind { Char, Invalid, Incomplete } kind = Invalid;
  char32_t cp = 0;       // the code point (Char)
  std::size_t used = 0;  // bytes taken (Char: the sequence; Invalid: 1)
};
Utf8Step DecodeUtf8(std::string_view bytes);

// A line of the program (code page 437) as UTF-8 for standard output.  TAB
// stays a TAB; other control characters show as their PC glyphs.
std::string Cp437ToUtf8(std::string_view text);

// Typed or piped UTF-8 as code page 437: characters the code page has become
// their byte, other characters become "?", and bytes that are not valid
// UTF-8 (a file already in code page 437) pass through unchanged.
std::string Utf8ToCp437(std::string_view text);

}  // namespace vorn
