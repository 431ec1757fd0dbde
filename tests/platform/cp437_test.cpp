/*
 * Tests the mapping between code page 437 bytes and Unicode, one character at a time and as whole
 * strings through UTF-8. The cases cover glyphs the program draws, a round trip of every printable
 * byte, UTF-8 input the code page cannot show or that is malformed, and lines prepared for
 * standard output.
 */
#include "platform/cp437.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(PlatformCp437, CharactersTheProgramDrawsHaveTheirGlyphs) {
  struct {
    uint8_t pc;
    char32_t cp;
  } const cases[] = {
      {196, U'─'}, {201, U'╔'}, {187, U'╗'}, {200, U'╚'}, {188, U'╝'}, {205, U'═'},
      {186, U'║'}, {254, U'■'}, {16, U'►'},  {248, U'°'}, {130, U'é'}, {225, U'ß'},
      {127, U'⌂'}, {255, 0xA0}, {'A', U'A'}, {' ', U' '}, {1, U'☺'},
  };
  // Streaming int(c.pc) prints the byte as a number on failure; a bare uint8_t would print as a
  // character.
  for (const auto& c : cases) EXPECT_EQ(Cp437ToUnicode(c.pc), c.cp) << int(c.pc);
}

TEST(PlatformCp437, EveryHighCharacterGoesBothWays) {
  for (int pc = 0; pc < 256; ++pc) {
    if (pc < 0x20 || pc == 0x7F) continue;  // glyphs of control characters are drawn only
    char32_t cp = Cp437ToUnicode(static_cast<uint8_t>(pc));
    // Every printable byte must come back from its own code point, so no two of them may share
    // one.
    EXPECT_EQ(UnicodeToCp437(cp), pc) << pc;
    // Through UTF-8 and back, as a line printed by the batch console and
    // read again.
    std::string one(1, static_cast<char>(pc));
    EXPECT_EQ(Utf8ToCp437(Cp437ToUtf8(one)), one) << pc;
  }
}

// A well-formed character missing from the code page becomes one '?', while malformed UTF-8 (cut,
// overlong, surrogate) is copied unchanged, byte by byte.
TEST(PlatformCp437, Utf8ToCodePage) {
  struct {
    const char* what;
    std::string in, out;
  } const cases[] = {
      {"degree sign starts the clock command",
       "\xc2\xb0"
       "D 1990",
       "\xf8"
       "D 1990"},
      {"accents", "caf\xc3\xa9 \xc3\x9c", "caf\x82 \x9a"},
      {"box drawing", "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97", "\xc9\xcd\xbb"},
      {"Greek mu typed for the micro sign", "\xce\xbc", "\xe6"},
      {"character the code page lacks",
       "a\xe2\x82\xac"
       "b",
       "a?b"},
      {"emoji", "\xf0\x9f\x93\xbb", "?"},
      {"code page 437 bytes pass",
       "\xf8"
       "D\x82",
       "\xf8"
       "D\x82"},
      {"cut sequence at the end passes", "A\xc3", "A\xc3"},
      {"overlong form passes byte by byte", "\xc0\xaf", "\xc0\xaf"},
      {"surrogate passes byte by byte", "\xed\xa0\x80", "\xed\xa0\x80"},
      {"control characters stay", "\x1bS2", "\x1bS2"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToCp437(c.in), c.out) << c.what;
}

TEST(PlatformCp437, LinesForStandardOutput) {
  EXPECT_EQ(Cp437ToUtf8("\xc9\xcd\xbb"), "╔═╗");
  EXPECT_EQ(Cp437ToUtf8("a\tb"), "a\tb");
  EXPECT_EQ(Cp437ToUtf8("\x1b"
                        "S"),
            "←S");  // no raw escape reaches a terminal
  // The length 3 keeps the embedded NUL in the string, which then comes out as a space.
  EXPECT_EQ(Cp437ToUtf8(std::string("x\0y", 3)), "x y");
}

}  // namespace
}  // namespace vorn
