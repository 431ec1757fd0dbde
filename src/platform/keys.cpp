/*
 * Turns raw terminal input into DOS keyboard codes: a character byte, or a zero byte followed by a
 * scan code for an extended key. DecodeKey looks at the front of the unread bytes and sends escape
 * sequences to the CSI or SS3 decoder, a Ctrl-X prefix to Alternative, and high bytes through
 * UTF-8 into code page 437. Each result gives the bytes consumed; zero means a sequence is
 * unfinished, unless `idle` is set, in which case an unfinished escape becomes a lone Esc.
 */
#include "platform/keys.h"

#include <vector>

#include "platform/cp437.h"

namespace vorn {
namespace {

constexpr char kEsc = 27;
constexpr char kCtrlX = 24;
constexpr std::size_t kMaxSequence = 32;

enum class Mod { None, Shift, Alt, Ctrl };

// The xterm modifier parameter: 1 + (1 shift, 2 alt, 4 ctrl, 8 meta).
Mod ModFromParam(int m) {
  // Only one modifier is kept, and Ctrl wins over Alt or meta, which win over Shift: m = 6 gives
  // Ctrl, m = 3 gives Alt, and 0 or 1 give none.
  if (m < 2) return Mod::None;
  int bits = m - 1;
  if (bits & 4) return Mod::Ctrl;
  if (bits & (2 | 8)) return Mod::Alt;
  if (bits & 1) return Mod::Shift;
  return Mod::None;
}

std::string Ext(uint8_t code) { return std::string{'\0', static_cast<char>(code)}; }

// Function key n (1..12) with a modifier.
std::string FnKey(int n, Mod m) {
  // F11 and F12 have scan-code ranges of their own, apart from F1..F10; n must be 1..12.
  if (n >= 11) {
    int i = n - 11;
    switch (m) {
      case Mod::None:
        return Ext(static_cast<uint8_t>(scan::F11 + i));
      case Mod::Shift:
        return Ext(static_cast<uint8_t>(scan::ShiftF11 + i));
      case Mod::Ctrl:
        return Ext(static_cast<uint8_t>(scan::CtrlF11 + i));
      case Mod::Alt:
        return Ext(static_cast<uint8_t>(scan::AltF11 + i));
    }
  }
  int i = n - 1;
  switch (m) {
    case Mod::Shift:
      return Ext(static_cast<uint8_t>(scan::ShiftF1 + i));
    case Mod::Ctrl:
      return Ext(static_cast<uint8_t>(scan::CtrlF1 + i));
    case Mod::Alt:
      return Ext(static_cast<uint8_t>(scan::AltF1 + i));
    case Mod::None:
      break;
  }
  return Ext(static_cast<uint8_t>(scan::F1 + i));
}

// Cursor and editing keys: plain, Ctrl and Alt scan codes of the enhanced
// keyboard.  Shift gives the plain key.
struct CursorCodes {
  uint8_t plain, ctrl, alt;
};
enum CursorKeyId { kHome, kUp, kPgUp, kLeft, kRight, kEnd, kDown, kPgDn, kIns, kDel };
// Rows must follow CursorKeyId order, because CursorKey indexes the table by that enum.
constexpr CursorCodes kCursor[] = {
    {scan::Home, 0x77, 0x97},  {scan::Up, 0x8D, 0x98},  {scan::PgUp, 0x84, 0x99}, {scan::Left, 0x73, 0x9B},
    {scan::Right, 0x74, 0x9D}, {scan::End, 0x75, 0x9F}, {scan::Down, 0x91, 0xA0}, {scan::PgDn, 0x76, 0xA1},
    {scan::Ins, 0x92, 0xA2},   {scan::Del, 0x93, 0xA3},
};

std::string CursorKey(CursorKeyId k, Mod m) {
  const CursorCodes& c = kCursor[k];
  if (m == Mod::Ctrl) return Ext(c.ctrl);
  if (m == Mod::Alt) return Ext(c.alt);
  return Ext(c.plain);
}

// The key of a final letter shared by CSI and SS3 forms; empty when none.
std::string LetterKey(char final, Mod m) {
  switch (final) {
    case 'A':
      return CursorKey(kUp, m);
    case 'B':
      return CursorKey(kDown, m);
    case 'C':
      return CursorKey(kRight, m);
    case 'D':
      return CursorKey(kLeft, m);
    case 'H':
      return CursorKey(kHome, m);
    case 'F':
      return CursorKey(kEnd, m);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return FnKey(final - 'P' + 1, m);
    default:
      return {};
  }
}

// CSI <n> ~ and the rxvt variants (^ ctrl, $ shift, @ ctrl-shift).
std::string TildeKey(int n, Mod m) {
  switch (n) {
    case 1:
    case 7:
      return CursorKey(kHome, m);
    case 2:
      return CursorKey(kIns, m);
    case 3:
      return CursorKey(kDel, m);
    case 4:
    case 8:
      return CursorKey(kEnd, m);
    case 5:
      return CursorKey(kPgUp, m);
    case 6:
      return CursorKey(kPgDn, m);
    default:
      break;
  }
  // The numbers skip 16 and 22: 11..15 are F1..F5, 17..21 are F6..F10 (18 gives F7), and 23 and 24
  // are F11 and F12.
  if (n >= 11 && n <= 15) return FnKey(n - 10, m);
  if (n >= 17 && n <= 21) return FnKey(n - 11, m);
  if (n == 23 || n == 24) return FnKey(n - 12, m);
  // F13..F20: what the Linux console and rxvt send for Shift-F3..Shift-F10.
  static const int kShifted[] = {25, 26, 28, 29, 31, 32, 33, 34};
  // Index i gives F(i+3), shifted unless another modifier was sent, so 25 gives Shift-F3.
  for (int i = 0; i < 8; ++i)
    if (kShifted[i] == n) return FnKey(i + 3, m == Mod::None ? Mod::Shift : m);
  return {};
}

// Empty fields become 0, and the result always has at least one element, so p[0] can always be
// read: "1;5" gives {1, 5}, and "" gives {0}.
std::vector<int> Params(std::string_view p) {
  std::vector<int> out;
  int v = 0;
  bool any = false;
  for (char c : p) {
    if (c == ';') {
      out.push_back(any ? v : 0);
      v = 0;
      any = false;
    } else if (c >= '0' && c <= '9') {
      // Digits that come once the value has reached 100000 are dropped, which keeps the int in
      // range.
      if (v < 100000) v = v * 10 + (c - '0');
      any = true;
    }
  }
  out.push_back(any ? v : 0);
  return out;
}

KeyDecode Result(std::size_t used, std::string keys) {
  KeyDecode d;
  d.used = used;
  d.keys = std::move(keys);
  return d;
}

KeyDecode LoneEscape() { return Result(1, std::string(1, kEsc)); }

KeyDecode NeedMore(bool idle) { return idle ? LoneEscape() : KeyDecode{}; }

// ESC [ ... : bytes[0..1] are ESC [.
KeyDecode DecodeCsi(std::string_view bytes, bool idle) {
  if (bytes.size() < 3) return NeedMore(idle);
  if (bytes[2] == '[') {  // Linux console F1..F5: ESC [ [ A..E
    if (bytes.size() < 4) return NeedMore(idle);
    char f = bytes[3];
    if (f >= 'A' && f <= 'E') return Result(4, FnKey(f - 'A' + 1, Mod::None));
    // Any other fourth byte after ESC [ [ is consumed with no key.
    return Result(4, {});
  }
  std::size_t i = 2;
  while (i < bytes.size() && i < kMaxSequence) {
    auto c = static_cast<unsigned char>(bytes[i]);
    std::string_view params = bytes.substr(2, i - 2);
    // Private markers and colons mean no key, but such a sequence is still consumed up to its
    // final byte.
    bool plain_params = params.find_first_of("<=>?:") == std::string_view::npos;
    // '$' lies in the intermediate range, so it is tested first: ESC [ 2 $ is Shift-Ins, and
    // because Shift gives the plain key, it yields Ins.
    if (c == '$' && !params.empty()) {  // rxvt shift form
      std::vector<int> p = Params(params);
      return Result(i + 1, plain_params ? TildeKey(p[0], Mod::Shift) : std::string());
    }
    if (c >= 0x30 && c <= 0x3F) {
      ++i;
      continue;
    }
    if (c >= 0x20 && c <= 0x2F) {  // intermediate bytes: no key of ours
      ++i;
      continue;
    }
    if (c >= 0x40 && c <= 0x7E) {
      std::size_t used = i + 1;
      if (!plain_params) return Result(used, {});
      std::vector<int> p = Params(params);
      char final = static_cast<char>(c);
      if (final == '~' || final == '^' || final == '@') {
        // Only '~' reads the second parameter; '^' and '@' mean Ctrl, so ESC [ 3 ^ gives Ctrl-Del.
        Mod m = final == '~' ? ModFromParam(p.size() > 1 ? p[1] : 1) : Mod::Ctrl;
        return Result(used, TildeKey(p[0], m));
      }
      if (final == 'Z') return Result(used, Ext(scan::ShiftTab));
      // ESC [ 1 ; 5 A has the parameters 1 and 5, so it gives Ctrl-Up; an unknown final letter is
      // consumed with no key.
      return Result(used, LetterKey(final, ModFromParam(p.size() > 1 ? p[1] : 1)));
    }
    // A control character inside the sequence: it was no sequence.
    return LoneEscape();
  }
  if (i >= kMaxSequence) return LoneEscape();
  return NeedMore(idle);
}

// ESC O ... : bytes[0..1] are ESC O.
KeyDecode DecodeSs3(std::string_view bytes, bool idle) {
  std::size_t i = 2;
  // The final byte must come within the first eight bytes.
  while (i < bytes.size() && i < 8) {
    char c = bytes[i];
    if ((c >= '0' && c <= '9') || c == ';') {
      ++i;
      continue;
    }
    std::vector<int> p = Params(bytes.substr(2, i - 2));
    // With no parameters, Params gives {0} and there is no modifier; ESC O 5 P gives Ctrl-F1.
    Mod m = ModFromParam(p.back());
    std::size_t used = i + 1;
    if (c == 'M') return Result(used, "\r");  // keypad Enter
    // These are keypad digits: p is 0 through y is 9, so ESC O s gives "3".
    if (c >= 'p' && c <= 'y') return Result(used, std::string(1, static_cast<char>('0' + (c - 'p'))));
    switch (c) {
      case 'j':
        return Result(used, "*");
      case 'k':
        return Result(used, "+");
      case 'l':
        return Result(used, ",");
      case 'm':
        return Result(used, "-");
      case 'n':
        return Result(used, ".");
      case 'o':
        return Result(used, "/");
      case 'X':
        return Result(used, "=");
      default:
        break;
    }
    if (c >= 0x40 && c <= 0x7E) return Result(used, LetterKey(c, m));
    // Any other byte ends the attempt, and only the Esc is consumed.
    return LoneEscape();
  }
  if (i >= 8) return LoneEscape();
  return NeedMore(idle);
}

// The key after a Ctrl-X prefix.
KeyDecode Alternative(std::string_view bytes, bool idle) {
  // A lone Ctrl-X waits for its key even when idle.
  if (bytes.size() < 2) return {};
  if (bytes[1] == kCtrlX) return Result(2, std::string(1, kCtrlX));
  KeyDecode next = DecodeKey(bytes.substr(1), idle);
  if (next.used == 0) return {};
  KeyDecode d;
  d.used = 1 + next.used;
  const std::string& k = next.keys;
  // A digit gives Alt with that function key, and 0 stands for 10.
  if (k.size() == 1 && k[0] >= '0' && k[0] <= '9') {
    int n = k[0] == '0' ? 10 : k[0] - '0';
    d.keys = FnKey(n, Mod::Alt);
  } else if (k == "q" || k == "Q") {
    d.keys = FnKey(3, Mod::Ctrl);
  } else if (k.size() == 2 && k[0] == 0 && static_cast<uint8_t>(k[1]) >= scan::F1 &&
             static_cast<uint8_t>(k[1]) < scan::F1 + 10) {
    // F1..F10 after the prefix become their Ctrl forms.
    d.keys = FnKey(static_cast<uint8_t>(k[1]) - scan::F1 + 1, Mod::Ctrl);
  } else {
    // Any other key is consumed with the prefix and yields only a bell.
    d.bell = true;
  }
  return d;
}

}  // namespace

KeyDecode DecodeKey(std::string_view bytes, bool idle) {
  if (bytes.empty()) return {};
  char b0 = bytes[0];
  if (b0 == kEsc) {
    if (bytes.size() < 2) return NeedMore(idle);
    if (bytes[1] == '[') return DecodeCsi(bytes, idle);
    if (bytes[1] == 'O') return DecodeSs3(bytes, idle);
    return LoneEscape();
  }
  if (b0 == kCtrlX) return Alternative(bytes, idle);
  if (b0 == 0) return Result(1, {});
  // DEL and BS both become backspace, and LF and CR both become CR.
  if (b0 == 127 || b0 == 8) return Result(1, "\b");
  if (b0 == '\n' || b0 == '\r') return Result(1, "\r");
  if (static_cast<unsigned char>(b0) < 0x80) return Result(1, std::string(1, b0));
  Utf8Step s = DecodeUtf8(bytes);
  // An unfinished UTF-8 character waits for more bytes unless idle; a character with no code page
  // 437 form becomes '?'.
  if (s.kind == Utf8Step::Incomplete && !idle) return {};
  if (s.kind == Utf8Step::Char) {
    int pc = UnicodeToCp437(s.cp);
    return Result(s.used, std::string(1, pc < 0 ? '?' : static_cast<char>(pc)));
  }
  // Invalid UTF-8, or an unfinished character when idle, passes its first byte through unchanged.
  return Result(1, std::string(1, b0));
}

}  // namespace vorn
