// The telnet input of a network user's connection fed a hostile peer's
// bytes, byte at a time; every second line turns the hidden input (the
// password prompt) on or off, as a login does.
//
// Rules, a breach of which aborts:
//   - no line is longer than kTelnetMaxLine, and none holds a control
//     character;
//   - every answer is whole commands: IAC, a verb, an option; WILL only for
//     ECHO, and never more than a bounded number of them;
//   - for input without IAC bytes and without erasing keys, each line is
//     what the console makes of the same bytes (UTF-8 to the PC character
//     set), control characters left out, cut at kTelnetMaxLine.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "links/telnet_codec.h"
#include "platform/cp437.h"

using namespace vorn;

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "FINDING: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// The lines of plain bytes as the console would read them.
std::vector<std::string> Expected(const uint8_t* data, size_t size) {
  std::vector<std::string> lines;
  std::string seg;
  bool after_cr = false;
  auto end = [&] {
    std::string pc = Utf8ToCp437(seg), kept;
    for (char c : pc) {
      auto u = static_cast<uint8_t>(c);
      if (u == '\t')
        kept.push_back(' ');
      else if (u >= 0x20)
        kept.push_back(c);
    }
    lines.push_back(kept.substr(0, kTelnetMaxLine));
    seg.clear();
  };
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    const bool was_cr = after_cr;
    after_cr = b == '\r';
    if (b == '\r') {
      end();
    } else if (b == '\n') {
      if (!was_cr) end();
    } else if (b != 0 || !was_cr) {
      seg.push_back(static_cast<char>(b));  // a NUL of its own is data (and dropped)
    }
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TelnetInput in;
  std::string reply;
  std::vector<std::string> lines;
  bool plain = true;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    if (b == telnet::kIac || b == 0x08 || b == 0x7F) plain = false;
    if (in.Feed(b, &reply) != TelnetInput::Line) continue;
    const std::string& line = in.line();
    if (line.size() > kTelnetMaxLine) Fail("a line over the bound");
    for (char c : line)
      if (static_cast<uint8_t>(c) < 0x20) Fail("a control character in a line");
    lines.push_back(line);
    in.HideInput(lines.size() % 2 == 1, &reply);
  }
  if (reply.size() % 3 != 0) Fail("an answer that is not whole commands");
  for (size_t i = 0; i < reply.size(); i += 3) {
    const auto iac = static_cast<uint8_t>(reply[i]);
    const auto verb = static_cast<uint8_t>(reply[i + 1]);
    const auto option = static_cast<uint8_t>(reply[i + 2]);
    if (iac != telnet::kIac || verb < telnet::kWill) Fail("an answer that is not a negotiation");
    if (verb == telnet::kWill && option != telnet::kOptEcho) Fail("an option agreed to");
  }
  // Refusals: once per option and direction; ECHO besides: a turn of ours
  // per line, and the answer to a peer that turns it off after agreeing.
  if (reply.size() / 3 > 2 * 256 + 2 * lines.size()) Fail("too many answers");
  if (plain && lines != Expected(data, size)) Fail("a line reads differently from the console's reading");
  return 0;
}
