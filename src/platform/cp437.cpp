/*
 * Translates between code page 437 bytes and Unicode. Cp437ToUnicode maps a byte through identity
 * for printable ASCII and two tables for the rest, and UnicodeToCp437 reverses that by searching
 * the high table and then an alias list. DecodeUtf8 reads one UTF-8 sequence and AppendUtf8 writes
 * one. The two string routines loop over a whole text with these steps. No state is kept between
 * calls.
 */
#include "platform/cp437.h"

namespace vorn {
namespace {

// Indexed by the byte itself, 0x00..0x1F. UnicodeToCp437 never searches it, so typing one of these
// glyphs does not give back its control byte.
constexpr char16_t kLow[32] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
};

// Indexed by byte minus 0x80. UnicodeToCp437 scans it in order and returns the first index whose
// entry matches.
constexpr char16_t kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Characters people type for a PC character that the table shows otherwise.
struct Alias {
  char16_t cp;
  uint8_t pc;
};
// Consulted only after kHigh has no match, so an alias never replaces a direct table entry.
constexpr Alias kAliases[] = {
    {0x03B2, 0xE1},  // Greek beta for the sharp s
    {0x03BC, 0xE6},  // Greek mu for the micro sign
    {0x2126, 0xEA},  // ohm sign
    {0x2211, 0xE4},  // n-ary sum
    {0x2205, 0xED},  // empty set
    {0x03D5, 0xED},  // phi symbol
    {0x2208, 0xEE},  // element of
    {0x2022, 0xF9},  // bullet for the bullet operator
};

}  // namespace

char32_t Cp437ToUnicode(uint8_t c) {
  if (c < 0x20) return kLow[c];
  if (c < 0x7F) return c;
  // 0x7F gets its glyph here rather than from a table, since kLow stops at 0x1F and kHigh starts
  // at 0x80.
  if (c == 0x7F) return 0x2302;
  return kHigh[c - 0x80];
}

int UnicodeToCp437(char32_t cp) {
  // Every code point below 0x80 maps to itself, control characters included.
  if (cp < 0x80) return static_cast<int>(cp);
  for (int i = 0; i < 128; ++i)
    if (kHigh[i] == cp) return 0x80 + i;
  for (const Alias& a : kAliases)
    if (a.cp == cp) return a.pc;
  return -1;
}

void AppendUtf8(char32_t cp, std::string* out) {
  // The length is chosen by value. For example, U+00E9 is below 0x800 and gives 0xC3 0xA9, while
  // U+2302 gives 0xE2 0x8C 0x82.
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

Utf8Step DecodeUtf8(std::string_view bytes) {
  Utf8Step step;
  // Empty input is Incomplete with used 0. Utf8ToCp437 never passes an empty view, because its
  // loop checks first.
  if (bytes.empty()) {
    step.kind = Utf8Step::Incomplete;
    return step;
  }
  auto b0 = static_cast<uint8_t>(bytes[0]);
  // Set before any check, so every Invalid return below consumes exactly one byte.
  step.used = 1;
  if (b0 < 0x80) {
    step.kind = Utf8Step::Char;
    step.cp = b0;
    return step;
  }
  std::size_t len;
  char32_t cp;
  char32_t min;
  // Lead bytes C0 and C1 are left out because they could only begin overlong forms. F4 is the
  // highest lead byte that can stay within U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return step;  // a continuation byte, C0/C1 or F5..FF: invalid
  }
  for (std::size_t i = 1; i < len; ++i) {
    if (i >= bytes.size()) {
      // Out of bytes before the sequence ends: used is 0, so a caller can wait for more bytes and
      // retry from the same lead byte.
      step.kind = Utf8Step::Incomplete;
      step.used = 0;
      return step;
    }
    auto b = static_cast<uint8_t>(bytes[i]);
    // A byte that is not a continuation ends the sequence as Invalid with used 1, so that byte is
    // examined again as a fresh start.
    if ((b & 0xC0) != 0x80) return step;
    cp = (cp << 6) | (b & 0x3F);
  }
  // This rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values past U+10FFFF (F4 90
  // 80 80), and surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return step;
  step.kind = Utf8Step::Char;
  step.cp = cp;
  step.used = len;
  return step;
}

std::string Cp437ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (char ch : text) {
    auto c = static_cast<uint8_t>(ch);
    // TAB stays a TAB, and NUL becomes a blank instead of U+0000. Every other byte goes out as its
    // glyph.
    if (c == '\t')
      out.push_back('\t');
    else if (c == 0)
      out.push_back(' ');
    else
      AppendUtf8(Cp437ToUnicode(c), &out);
  }
  return out;
}

std::string Utf8ToCp437(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    Utf8Step s = DecodeUtf8(text);
    if (s.kind == Utf8Step::Char) {
      int pc = UnicodeToCp437(s.cp);
      out.push_back(pc < 0 ? '?' : static_cast<char>(pc));
      text.remove_prefix(s.used);
    } else {
      // Not UTF-8 (or cut off at the end): the byte as it is.
      out.push_back(text[0]);
      text.remove_prefix(1);
    }
  }
  return out;
}

}  // namespace vorn
