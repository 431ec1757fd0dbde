// The telnet protocol between a network user's client and the server: pure
// and byte-at-a-time, the clock and the socket outside.
//
// WIRE (RFC 854 and 857)
//   IAC (FF) starts a command:
//     IAC IAC                     the data byte FF
//     IAC WILL/WONT/DO/DONT opt   option negotiation (FB/FC/FD/FE)
//     IAC SB ... IAC SE           sub-negotiation (FA ... FF F0), skipped
//     IAC EC (F7), IAC EL (F8)    erase a character, erase the line
//     IAC other                   NOP, DM, BRK, IP, AO, AYT, GA: ignored
//   A line ends in CR LF, CR NUL, a lone CR or a lone LF.
//
// OPTIONS
//   Every option is refused (DO x gets WONT x, WILL x gets DONT x, once per
//   option and direction), except ECHO on the server's side: while a
//   password is typed the server says WILL ECHO, and the client stops
//   echoing (it keeps editing the line itself: without SUPPRESS-GO-AHEAD,
//   which is refused, a client stays in its line-at-a-time mode), then WONT
//   ECHO.  The ECHO option follows the state machine of RFC 1143, so no
//   answer is ever answered and nothing loops.
//
// INPUT
//   Data bytes are UTF-8 and become characters of the PC character set as
//   at the console (a character the code page lacks becomes "?", a byte that
//   is not UTF-8 stays as it is).  Backspace (08) and Delete (7F) erase the
//   last character; TAB becomes a blank; NUL and the other control
//   characters are dropped.  A line holds at most kTelnetMaxLine
//   characters: what is typed beyond is counted and dropped up to the line
//   end (cut()), as the serial transport cuts a user's packet.
//
// OUTPUT
//   Text of the PC character set becomes UTF-8, a line end (CR, LF or CR LF)
//   becomes CR LF, TAB and BEL stay, NUL is dropped, other control
//   characters show as their PC glyphs (as at the console), and a byte FF
//   would go out as IAC IAC (UTF-8 never holds one).
//
// Bounded state: the line, at most four bytes of a UTF-8 sequence, and a
// few flags.  Commands and sub-negotiations are parsed, never stored.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

// The characters a line keeps: as many as the serial transport leaves of a
// user's packet, so a network user's line is cut where a radio user's is.
inline constexpr std::size_t kTelnetMaxLine = 200;

namespace telnet {
inline constexpr uint8_t kIac = 0xFF;
inline constexpr uint8_t kDont = 0xFE;
inline constexpr uint8_t kDo = 0xFD;
inline constexpr uint8_t kWont = 0xFC;
inline constexpr uint8_t kWill = 0xFB;
inline constexpr uint8_t kSb = 0xFA;
inline constexpr uint8_t kEl = 0xF8;
inline constexpr uint8_t kEc = 0xF7;
inline constexpr uint8_t kSe = 0xF0;
inline constexpr uint8_t kOptEcho = 1;
inline constexpr uint8_t kOptSga = 3;
}  // namespace telnet

class TelnetInput {
 public:
  enum Result {
    Nothing,  // a command, a negotiation, a byte dropped
    Typed,    // a character typed or erased (the user is there)
    Line,     // a line is complete: line() and cut()
  };

  // Takes one byte from the peer; answers to its negotiation are appended
  // to *reply.  After Line, line() holds the line (without its end) until
  // the next call.
  Result Feed(uint8_t byte, std::string* reply);

  const std::string& line() const { return line_; }
  // Characters typed beyond kTelnetMaxLine and dropped from the last line.
  std::size_t cut() const { return dropped_; }

  // The server echoes (true: WILL ECHO, the client stops echoing) or not;
  // what must be said is appended to *reply.
  void HideInput(bool hide, std::string* reply);
  // True while the client has agreed not to echo.
  bool input_hidden() const { return echo_ == Q::Yes; }

 private:
  enum class State : uint8_t { Data, Iac, Option, Sub, SubIac };
  // RFC 1143: the server's side of ECHO.
  enum class Q : uint8_t { No, Yes, WantNo, WantYes };

  Result Data(uint8_t byte);
  Result Char(uint8_t pc);
  Result EndLine();
  void FlushUtf8();
  void Negotiate(uint8_t verb, uint8_t option, std::string* reply);
  Result Erase();

  State state_ = State::Data;
  uint8_t verb_ = 0;
  bool after_cr_ = false;
  bool done_ = false;  // the last call completed a line: clear it first
  Q echo_ = Q::No;
  std::bitset<256> refused_do_, refused_will_;
  uint8_t utf8_[4] = {};
  std::size_t utf8_len_ = 0;
  std::string line_;
  std::size_t dropped_ = 0;
};

class TelnetOutput {
 public:
  // Appends the telnet form of `pc_text` (PC character set) to *out.
  void Encode(std::string_view pc_text, std::string* out);

 private:
  bool after_cr_ = false;  // an LF right after a CR is the same line end
};

}  // namespace vorn
