// The log line (CR/LF pairing and the printer echo) and the audible signals.
#include <string>
#include <utility>
#include <vector>

#include "commands/reply.h"
#include "core/globals.h"
#include "support/fixture.h"

namespace vorn {
namespace {

class SpineLogLine : public VornTest {
 protected:
  // The text LogLine hands on, as the printer echo receives it (without the
  // CR LF the echo adds).
  std::string Paired(const std::string& text) {
    fake.printer.printed.clear();
    PrinterOn = true;
    LogLine(text);
    std::string p = fake.printer.printed[PrinterPort];
    EXPECT_GE(p.size(), 2u);
    EXPECT_EQ(p.substr(p.size() - 2), "\r\n");
    return p.substr(0, p.size() - 2);
  }
};

TEST_F(SpineLogLine, PairsBareCarriageReturnsAndLineFeeds) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"AB\rCD", "AB\r\nCD"},
      {"ab\ncd", "ab\r\ncd"},
      {"AB\r\nCD", "AB\r\nCD"},  // already paired
      {"\rAB", "\r\nAB"},        // a CR in the first position is paired
      {"\nAB", "\nAB"},          // the LF pass starts at the second character
      {"A\rB", "A\rB"},          // CR second to last: left alone
      {"AB\n", "AB\n"},          // LF last: left alone
      {"A\n\nB", "A\r\n\nB"},    // the second LF moved to second to last
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Paired(c.in), c.out) << testing::PrintToString(c.in);
}

TEST_F(SpineLogLine, PairingStopsAt250Characters) {
  std::string long_text(250, 'x');
  for (int i = 10; i < 240; i += 20) long_text[i] = CR;
  EXPECT_EQ(Paired(long_text), long_text);

  // 248 characters with three bare CRs: two LFs fit, the third does not.
  std::string t(248, 'y');
  t[10] = CR;
  t[20] = CR;
  t[30] = CR;
  std::string expected = t;
  expected.insert(21, 1, LF);
  expected.insert(11, 1, LF);
  EXPECT_EQ(Paired(t), expected);
  EXPECT_EQ(expected.size(), 250u);
}

TEST_F(SpineLogLine, ShowsTheBreakOnTheConsole) {
  LogLine("AB\rCD");
  ASSERT_EQ(Lines().size(), 2u);
  EXPECT_EQ(Lines()[0], "AB");
  EXPECT_EQ(Lines()[1], "CD");
}

TEST_F(SpineLogLine, HighIntensityOnlyForTheLine) {
  Screen& scr = fake.screen;
  scr.LowVideo();
  LogLineHigh("HI");
  EXPECT_TRUE(scr.At(1, 1).attr & 0x08);
  EXPECT_FALSE(scr.TextAttr() & 0x08);
  LogLine("LO");
  EXPECT_FALSE(scr.At(1, 2).attr & 0x08);
}

TEST_F(SpineLogLine, NoEchoWhilePrinterIsOff) {
  LogLine("quiet");
  EXPECT_TRUE(fake.printer.printed.empty());
  PrinterOn = true;
  PrinterPort = 2;
  LogLine("loud");
  EXPECT_EQ(fake.printer.printed[2], "loud\r\n");
}

// A printer failure: the console gets the two lines, the echo stops and
// stays off until F10.
TEST_F(SpineLogLine, PrinterFailures) {
  struct Case {
    int port;
    uint8_t status;
    const char* first_line;
  } cases[] = {
      {0, 0x20, "Error writing to lpt1.  Out of paper."},
      {1, 0x01, "Error writing to lpt2.  I/O error."},  // time-out
      {2, 0x09, "Error writing to lpt3.  I/O error."},  // a failed write on this machine
      {0, 0x29, "Error writing to lpt1.  Out of paper."},
  };
  for (const auto& c : cases) {
    ClearLines();
    fake.printer.printed.clear();
    fake.printer.fail_after = 3;
    fake.printer.fail_status = c.status;
    PrinterPort = static_cast<int16_t>(c.port);
    PrinterOn = true;
    LogLine("hello");
    EXPECT_EQ(fake.printer.printed[c.port], "hel");  // the rest of the line is lost
    ASSERT_EQ(Lines().size(), 3u);
    EXPECT_EQ(Lines()[0], "hello");
    EXPECT_EQ(Lines()[1], c.first_line);
    EXPECT_EQ(Lines()[2], "Adjust printer, then press F10 to continue printing when ready.");
    EXPECT_FALSE(PrinterOn);

    fake.printer.fail_after = -1;
    LogLine("later");
    EXPECT_EQ(fake.printer.printed[c.port], "hel");
  }
}

// The mask is 25h: the I/O error bit (08h) alone does not stop the echo.
TEST_F(SpineLogLine, StatusWithoutFailureBitsKeepsPrinting) {
  for (uint8_t status : {0x90, 0x08, 0x18}) {  // not busy, selected; I/O error bit alone; and selected
    ClearLines();
    fake.printer.fail_after = 0;
    fake.printer.fail_status = status;
    PrinterOn = true;
    LogLine("x");
    EXPECT_TRUE(PrinterOn) << int{status};
    EXPECT_EQ(Lines().size(), 1u) << int{status};
  }
}

TEST(SpineSoundAlert, EveryKind) {
  struct Case {
    int kind;
    std::vector<std::pair<int, int>> tones;
    int bells;
  } cases[] = {
      {0, {}, 0},
      {1, {{440, 100}}, 0},
      {2, {{1800, 100}, {2200, 80}, {1800, 100}, {2200, 80}, {1800, 100}}, 0},
      {3, {}, 1},
      {7, {}, 1},
      {-1, {}, 1},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    SoundAlert(static_cast<int16_t>(c.kind));
    std::vector<std::pair<int, int>> got;
    for (const auto& t : fake.speaker.tones) got.push_back({t.hz, t.ms});
    EXPECT_EQ(got, c.tones) << "kind " << c.kind;
    EXPECT_EQ(fake.sink.bells, c.bells) << "kind " << c.kind;
    EXPECT_TRUE(fake.sink.lines.empty());  // the bell ends no line
  }
}

}  // namespace
}  // namespace vorn
