// Terminal key sequences as PC keys.
//
// A terminal sends a function or cursor key as an escape sequence; the
// program expects the PC form: character 0 followed by the key's scan code.
// DecodeKey turns the bytes at the front of the input into the PC keys they
// stand for.  It knows the sequences of xterm and its descendants (also under
// tmux and screen, TERM screen, tmux-256color), rxvt and the Linux text
// console, with the xterm modifier forms CSI 1;<m>P..S, CSI <n>;<m>~ and
// CSI 1;<m>A..H (m = 1 + 1 shift + 2 alt + 4 ctrl), so it does not depend on
// what terminfo happens to name.
//
// Keys that desktops take for themselves have alternatives that typing a
// line cannot hit by accident: Ctrl-X followed by
//   1 .. 9, 0      Alt-F1 .. Alt-F9, Alt-F10
//   Q              Ctrl-F3 (shut down)
//   F1 .. F10      Ctrl-F1 .. Ctrl-F10
//   Ctrl-X         a Ctrl-X character
// Any other key after Ctrl-X is dropped with the bell.
//
// Other translations: Backspace (DEL or BS) gives BS (8); Enter (CR or LF)
// gives CR (13); a NUL byte is dropped (it would start an extended key);
// UTF-8 becomes code page 437 ("?" for characters the code page lacks);
// bytes that are not UTF-8 pass unchanged; escape sequences that name no key
// are swallowed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

// PC scan codes of the extended keys.
namespace scan {
inline constexpr uint8_t F1 = 0x3B;       // F1..F10 = 3Bh..44h
inline constexpr uint8_t ShiftF1 = 0x54;  // Shift-F1..F10 = 54h..5Dh
inline constexpr uint8_t CtrlF1 = 0x5E;   // Ctrl-F1..F10 = 5Eh..67h
inline constexpr uint8_t AltF1 = 0x68;    // Alt-F1..F10 = 68h..71h
inline constexpr uint8_t F11 = 0x85;
inline constexpr uint8_t F12 = 0x86;
inline constexpr uint8_t ShiftF11 = 0x87;  // Shift-F12 = 88h
inline constexpr uint8_t CtrlF11 = 0x89;   // Ctrl-F12 = 8Ah
inline constexpr uint8_t AltF11 = 0x8B;    // Alt-F12 = 8Ch
inline constexpr uint8_t ShiftTab = 0x0F;
inline constexpr uint8_t Home = 0x47;
inline constexpr uint8_t Up = 0x48;
inline constexpr uint8_t PgUp = 0x49;
inline constexpr uint8_t Left = 0x4B;
inline constexpr uint8_t Right = 0x4D;
inline constexpr uint8_t End = 0x4F;
inline constexpr uint8_t Down = 0x50;
inline constexpr uint8_t PgDn = 0x51;
inline constexpr uint8_t Ins = 0x52;
inline constexpr uint8_t Del = 0x53;
}  // namespace scan

// The escape delay: an Escape with nothing after it for this long is the
// Escape key itself.
inline constexpr int kEscapeDelayMs = 50;

struct KeyDecode {
  // Bytes taken from the front of the input; 0 when more bytes are needed
  // to decide.
  std::size_t used = 0;
  // The PC keys the bytes stand for; empty for a swallowed sequence.
  std::string keys;
  // An alternative-key prefix followed by a key that means nothing.
  bool bell = false;
};

// Decodes the first key of `bytes`.  `idle` says that no further byte came
// within the escape delay: a lone Escape, or a sequence cut short, is then
// taken as Escape followed by ordinary characters.  A Ctrl-X prefix waits for
// its next key however long that takes.
KeyDecode DecodeKey(std::string_view bytes, bool idle);

}  // namespace vorn
