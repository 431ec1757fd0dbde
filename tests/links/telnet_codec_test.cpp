// The telnet codec: lines, commands and negotiation in, text out.
#include "links/telnet_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn {
namespace {

using namespace telnet;

// Builds a byte string from ints so that telnet command bytes, NUL and bytes above 127 can be
// listed as numbers; each value is cut to a char.
std::string Iac(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// Holds what one feed produced: each finished line, the number of characters cut from it, the
// bytes the codec asks to send back, and the count of Typed results.
struct Fed {
  std::vector<std::string> lines;
  std::vector<std::size_t> cuts;
  std::string reply;
  int typed = 0;
};

// Feeds one byte at a time, as a connection delivers them, taking line() and cut() as each Line
// result comes; the reply grows over the whole feed.
Fed FeedAll(TelnetInput& in, std::string_view bytes) {
  Fed f;
  for (char c : bytes) {
    TelnetInput::Result r = in.Feed(static_cast<uint8_t>(c), &f.reply);
    if (r == TelnetInput::Typed) ++f.typed;
    if (r == TelnetInput::Line) {
      f.lines.push_back(in.line());
      f.cuts.push_back(in.cut());
    }
  }
  return f;
}

TEST(TelnetInputTest, LinesEndsEditingAndCharacterSet) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
  };
  // CR LF, CR NUL, a lone CR and a lone LF each end one line, so x CR LF LF gives x and then an
  // empty line. Erasing at the start does nothing. Bytes that are not UTF-8, or a sequence cut
  // short, pass unchanged, and commands and sub-negotiations vanish from the text.
  const Case cases[] = {
      {"CR LF", "S Q1ABC\r\n", {"S Q1ABC"}},
      {"CR NUL", "one\r\0two\r\0"s, {"one", "two"}},
      {"lone CR, lone LF", "a\rb\nc\r\n", {"a", "b", "c"}},
      {"CR then LF is one end, LF LF two", "x\r\n\n", {"x", ""}},
      {"no end yet", "partial", {}},
      {"backspace and delete", "SMIXH\b\x7fTH\r", {"SMITH"}},
      {"erase past the start",
       "\b\b\x7f"
       "a\r",
       {"a"}},
      {"TAB is a blank, controls and NUL dropped", "a\tb\x01\x1b[A\0c\r"s, {"a b[Ac"}},
      {"UTF-8 to the PC set", "Gr\xC3\xBC\xC3\x9F \xE2\x94\x80 \xE2\x82\xAC\r", {"Gr\x81\xE1 \xC4 ?"}},
      {"not UTF-8 passes as it is", "\xE9t\xE9\r", {"\xE9t\xE9"}},
      {"UTF-8 cut by a line end", "a\xC3\r", {"a\xC3"}},
      {"IAC IAC is data", Iac({'a', kIac, kIac, '\r'}), {"a\xFF"}},
      {"IAC EC erases, IAC EL clears",
       Iac({'a', 'b', kIac, kEc, 'c', '\r', 'x', 'y', kIac, kEl, 'z', '\r'}),
       {"ac", "z"}},
      {"commands inside a line vanish", Iac({'a', kIac, 0xF1, 'b', kIac, 0xF6, 'c', '\r'}), {"abc"}},
      {"a sub-negotiation is skipped",
       Iac({'a', kIac, kSb, 24, 0, 'X', kIac, kIac, 'Y', kIac, kSe, 'b', '\r'}),
       {"ab"}},
      {"a broken sub-negotiation ends at its IAC", Iac({kIac, kSb, 'q', kIac, 'z', 'b', '\r'}), {"b"}},
      {"IAC between CR and LF", Iac({'a', '\r', kIac, 0xF1, '\n', 'b', '\r'}), {"a", "b"}},
      {"UTF-8 across a command", Iac({0xC3, kIac, 0xF1, 0xA9, '\r'}), {"\x82"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TelnetInput in;
    Fed f = FeedAll(in, c.bytes);
    EXPECT_EQ(f.lines, c.lines);
    // None of these inputs draws any answer from the codec, not even the commands inside lines.
    EXPECT_EQ(f.reply, "");
  }
}

TEST(TelnetInputTest, ALongLineIsCutAndTheRestCountedUpToItsEnd) {
  TelnetInput in;
  std::string typed(kTelnetMaxLine + 50, 'x');
  // E is the last character kept, right at the bound.
  typed[kTelnetMaxLine - 1] = 'E';
  Fed f = FeedAll(in, typed + "\b\b\r" + "next\r");
  ASSERT_EQ(f.lines.size(), 2u);
  EXPECT_EQ(f.lines[0].size(), kTelnetMaxLine);
  EXPECT_EQ(f.lines[0].back(), 'E');
  // 50 characters beyond the bound are counted as cut. The two backspaces erase two of those
  // rather than the E, leaving 48.
  EXPECT_EQ(f.cuts[0], 48u);  // the erased characters were among the dropped ones
  EXPECT_EQ(f.lines[1], "next");
  // The count starts again for each line.
  EXPECT_EQ(f.cuts[1], 0u);

  // A megabyte without a line end keeps the line at its bound.
  TelnetInput big;
  std::string reply;
  // Without a line end no Line result ever comes; the line stays at kTelnetMaxLine and every
  // further byte adds to cut().
  for (int i = 0; i < (1 << 20); ++i) EXPECT_NE(big.Feed('y', &reply), TelnetInput::Line);
  EXPECT_EQ(big.line().size(), kTelnetMaxLine);
  EXPECT_EQ(big.cut(), (1u << 20) - kTelnetMaxLine);
}

TEST(TelnetInputTest, OptionsAreRefusedOnceAndEchoFollowsItsStateMachine) {
  TelnetInput in;
  // A client on the telnet port offers and asks for its usual options.
  Fed f = FeedAll(in, Iac({kIac,    kDo,  kOptSga, kIac,    kWill, 24,    kIac, kWill, 31,  kIac,    kDo,
                           kOptSga, kIac, kDont,   kOptSga, kIac,  kWont, 24,   kIac,  kDo, kOptEcho}));
  // Seven requests get four answers: each option is refused once, while the repeated DO SGA and
  // the client's own DONT and WONT get none.
  EXPECT_EQ(f.reply, Iac({kIac, kWont, kOptSga, kIac, kDont, 24, kIac, kDont, 31, kIac, kWont, kOptEcho}));
  EXPECT_FALSE(in.input_hidden());

  // The password: WILL ECHO, the client agrees, a repeated DO is no news.
  std::string reply;
  in.HideInput(true, &reply);
  in.HideInput(true, &reply);
  // Two calls send only one WILL ECHO.
  EXPECT_EQ(reply, Iac({kIac, kWill, kOptEcho}));
  // The client's DO confirms, so input is hidden. Its second DO gets no answer, and CR LF ends one
  // line.
  f = FeedAll(in, Iac({kIac, kDo, kOptEcho, 's', 'e', 'c', '\r', '\n', kIac, kDo, kOptEcho}));
  EXPECT_TRUE(in.input_hidden());
  EXPECT_EQ(f.lines, std::vector<std::string>{"sec"});
  EXPECT_EQ(f.reply, "");

  // Back to echo: WONT ECHO, and the client's DONT is not answered.
  reply.clear();
  in.HideInput(false, &reply);
  in.HideInput(false, &reply);
  // Likewise, two calls to show input again send only one WONT ECHO.
  EXPECT_EQ(reply, Iac({kIac, kWont, kOptEcho}));
  // DONT is the expected reply to our WONT, so it is not answered again.
  f = FeedAll(in, Iac({kIac, kDont, kOptEcho}));
  EXPECT_EQ(f.reply, "");
  EXPECT_FALSE(in.input_hidden());

  // A client that refuses: DONT to our WILL leaves echo with the client.
  TelnetInput refusing;
  reply.clear();
  refusing.HideInput(true, &reply);
  // DONT right after our WILL is a refusal: no reply is sent, and input stays shown.
  f = FeedAll(refusing, Iac({kIac, kDont, kOptEcho}));
  EXPECT_EQ(f.reply, "");
  EXPECT_FALSE(refusing.input_hidden());
  // A client that turns it off itself while it is on is told WONT.
  TelnetInput leaving;
  reply.clear();
  leaving.HideInput(true, &reply);
  FeedAll(leaving, Iac({kIac, kDo, kOptEcho}));
  f = FeedAll(leaving, Iac({kIac, kDont, kOptEcho}));
  // After agreeing, the client's own DONT turns echo off, and the codec confirms with WONT ECHO.
  EXPECT_EQ(f.reply, Iac({kIac, kWont, kOptEcho}));
}

TEST(TelnetInputTest, AFloodOfRequestsGetsABoundedAnswer) {
  TelnetInput in;
  std::string flood;
  // 100000 three-byte requests: DO for odd i and WILL for even i, with option numbers i mod 256
  // repeating.
  for (int i = 0; i < 100000; ++i) flood += Iac({kIac, i % 2 ? kDo : kWill, i % 256});
  Fed f = FeedAll(in, flood);
  // At most one 3-byte answer per option and direction: 2 × 256 × 3 = 1536 bytes, however many
  // requests come.
  EXPECT_LE(f.reply.size(), 2u * 256 * 3);
  EXPECT_TRUE(f.lines.empty());
  // Negotiation bytes are never taken as typed text.
  EXPECT_EQ(f.typed, 0);
}

TEST(TelnetOutputTest, TextGoesOutAsUtf8WithCrLf) {
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    std::string wire;
  };
  // CR and a lone LF become CR LF, and PC characters go out in UTF-8. NUL is dropped, TAB and BEL
  // pass, and another control byte goes out as its PC glyph.
  const Case cases[] = {
      {"CR", {"Hello\r", ">"}, "Hello\r\n>"},
      {"CR LF split over two sends", {"a\r", "\nb"}, "a\r\nb"},
      {"lone LF", {"a\nb"}, "a\r\nb"},
      {"PC characters", {"\xC4\xB3 \x81\xF8"}, "\xE2\x94\x80\xE2\x94\x82 \xC3\xBC\xC2\xB0"},
      {"NBSP, TAB, BEL, NUL, a control glyph",
       {std::string("\xFF\t\x07\0\x10", 5)},
       "\xC2\xA0\t\x07\xE2\x96\xBA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TelnetOutput out;
    std::string wire;
    // One TelnetOutput serves all the chunks, so a CR ending one send and an LF starting the next
    // still give a single CR LF.
    for (const std::string& chunk : c.chunks) out.Encode(chunk, &wire);
    EXPECT_EQ(wire, c.wire);
    // No 0xFF byte goes out, since on the wire it would start a telnet command; the PC character
    // 0xFF is sent as the UTF-8 no-break space instead.
    EXPECT_EQ(wire.find('\xFF'), std::string::npos);
  }
}

}  // namespace
}  // namespace vorn
