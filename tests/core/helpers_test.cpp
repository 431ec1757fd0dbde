/*
 * Checks the small helpers used across the program: number parsing and formatting, in-place string
 * cleanup, length-capped text, the clock and DOS date/time setters, file lookup, the key prompt,
 * and the defaults that ApplyDefaults sets. Tests that need the clock, files, keyboard or console
 * use the VornTest fakes.
 */
#include "core/helpers.h"

#include "core/globals.h"
#include "support/fixture.h"

namespace vorn {
namespace {

// StrToNum accepts 0 to 32767, in decimal with an optional + and surrounding blanks, or in hex
// after $. Anything else gives -1, including a negative number, trailing text, an inner blank, a
// tab or an empty string. "-0" reads as 0.
TEST(StrToNum, Table) {
  struct Case {
    const char* text;
    int expected;
  } cases[] = {
      {"12", 12},       {" 12 ", 12},      {"0", 0},         {"+7", 7},     {"-0", 0},
      {"-5", -1},       {"12a", -1},       {"", -1},         {"   ", -1},   {"$1F", 31},
      {"$1f", 31},      {"$", -1},         {"32767", 32767}, {"32768", -1}, {"4294967296", -1},
      {"$7FFF", 32767}, {"$FFFFFFFF", -1}, {"1 2", -1},      {"+", -1},     {"\t1", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(StrToNum(c.text), c.expected) << '"' << c.text << '"';
}

// StrToLong accepts values up to 2147483647, so record numbers above 32767 are read. It refuses
// negative and non-numeric text with -1.
TEST(StrToLong, ReadsRecordNumbersBeyond16Bits) {
  EXPECT_EQ(StrToLong("99990"), 99990);
  EXPECT_EQ(StrToLong("2147483647"), 2147483647);
  EXPECT_EQ(StrToLong("2147483648"), -1);
  EXPECT_EQ(StrToLong("-3"), -1);
  EXPECT_EQ(StrToLong("x"), -1);
}

TEST(TextCleanUp, InPlaceRoutines) {
  std::string s = "   ";
  TrimLeft(s);
  EXPECT_EQ(s, "");
  s = "";
  TrimRight(s);
  EXPECT_EQ(s, "");
  s = "AB\r\nCD\r";
  StripCRLF(s);
  EXPECT_EQ(s, "ABCD");
  // The two trailing NUL bytes are part of the string and are removed.
  s = std::string("AB\0\0", 4);
  TrimNul(s);
  EXPECT_EQ(s, "AB");
  s = "abz\x84{";
  UpperStr(s);
  EXPECT_EQ(s, "ABZ\x84{");  // accented PC letters stay as they are
}

TEST(Numbers, NumStrAndFormatNum) {
  EXPECT_EQ(NumStr(0), "0");
  EXPECT_EQ(NumStr(-42), "-42");
  EXPECT_EQ(NumStr(2147483647), "2147483647");
  EXPECT_EQ(FormatNum(42, 6, 0), "    42");
  EXPECT_EQ(FormatNum(1234567, 6, 0), "1234567");
}

TEST(BoundedText, CutsOnAssignmentAndAppend) {
  BText<5> t = "ABCDEFG";
  EXPECT_EQ(t, "ABCDE");
  t = "AB";
  t += "CDEFG";
  EXPECT_EQ(t, "ABCDE");
  t += 'X';
  EXPECT_EQ(t.size(), 5u);
  // Text holds at most 255 characters, the same limit that config lines are cut to.
  Text long_text = std::string(300, 'x');
  EXPECT_EQ(long_text.size(), 255u);
}

class TimeHelpers : public VornTest {};

TEST_F(TimeHelpers, ClockForms) {
  fake.clock.Set(1990, 3, 5, 0, 0, 0);
  EXPECT_EQ(TimeHHMM(), "0000");
  EXPECT_EQ(DayText(), "5");
  fake.clock.Set(1990, 3, 5, 9, 5, 0);
  EXPECT_EQ(TimeHHMM(), "0905");
  fake.clock.Set(1990, 3, 5, 10, 59, 59);
  // At 10:59:59, 3599 is 59*60+59 and 659 is 10*60+59.
  EXPECT_EQ(SecOfHour(), 3599);
  EXPECT_EQ(MinOfDay(), 659);
  // Advancing by 1000 reaches 11:00:00, so the advance is counted in milliseconds.
  fake.clock.Advance(1000);
  EXPECT_EQ(SecOfHour(), 0);
  EXPECT_EQ(MinOfDay(), 660);
}

TEST_F(TimeHelpers, SettingTheClockFollowsDosRules) {
  bool ok = false;
  SetDosDate(15, 3, 1990, ok);
  EXPECT_TRUE(ok);
  // 1991 is not a leap year and 1992 is, and years before 1980 are refused.
  SetDosDate(29, 2, 1991, ok);
  EXPECT_FALSE(ok);
  SetDosDate(29, 2, 1992, ok);
  EXPECT_TRUE(ok);
  SetDosDate(1, 13, 1990, ok);
  EXPECT_FALSE(ok);
  SetDosDate(1, 1, 1979, ok);
  EXPECT_FALSE(ok);
  SetDosTime(18, 0, 0, 0, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(TimeHHMM(), "1800");
  // A refused time leaves the clock at 18:00.
  SetDosTime(25, 0, 0, 0, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(TimeHHMM(), "1800");
}

TEST_F(TimeHelpers, FileExistsAndTheNullDevice) {
  // NUL always exists, as the null device.
  EXPECT_TRUE(FileExists("NUL"));
  EXPECT_FALSE(FileExists("MISSING.TXT"));
  dir.Write("Info.txt", "x");
  EXPECT_TRUE(FileExists("INFO.TXT"));  // existing names match without regard to case
  EXPECT_TRUE(FileExists(".\\info.TXT"));
}

TEST_F(TimeHelpers, AskKeyBeepsUntilAnAllowedKey) {
  fake.keyboard.Type("xn");
  char key = 0;
  AskKey("Data files missing. Create new files (Y/N)", "YN", key);
  EXPECT_EQ(key, 'N');
  // The 'x' is not allowed, so the prompt rings the bell once. The key is stored upper-cased, but
  // the echo shows what was typed.
  EXPECT_EQ(fake.sink.bells, 1);
  ASSERT_FALSE(Lines().empty());
  EXPECT_EQ(Lines().back(), "Data files missing. Create new files (Y/N)? n");
}

TEST(RepeatCharTest, Bounds) {
  EXPECT_EQ(RepeatChar('-', -1), "");
  EXPECT_EQ(RepeatChar('-', 3), "---");
  // Counts below zero give an empty string, and the length is capped at 80.
  EXPECT_EQ(RepeatChar('-', 100).size(), 80u);
}

TEST(Defaults, ApplyDefaultsSetsEveryVariable) {
  ApplyDefaults();
  EXPECT_EQ(IntfCount, 0);
  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ(IntfTable[n].Kind, KindNone);
    // Slots 1 to 4 get the letters A to D; slot 0 is left unused with 0 users.
    EXPECT_EQ(IntfTable[n].Letter, 'A' + n - 1);
    EXPECT_EQ(IntfTable[n].MaxUsers, 10);
    EXPECT_EQ(IntfTable[n].PacketLength, 128);
    EXPECT_EQ(IntfTable[n].AutoexecFile, "NUL");
  }
  EXPECT_EQ(IntfTable[0].MaxUsers, 0);
  EXPECT_FALSE(PollingEnabled);
  EXPECT_EQ(DbPath, ".\\");
  EXPECT_EQ(DbPath + "VORNDATA.DAT", ".\\VORNDATA.DAT");
  EXPECT_EQ(Labels[5], "Message");
  EXPECT_EQ(Widths[4], -1);
  // The host-mode string is 13 characters long and ends in a carriage return.
  EXPECT_EQ(HostModeString.size(), 13u);
  EXPECT_EQ(HostModeString[6], 'J');
  EXPECT_EQ(HostModeString[12], '\r');
  EXPECT_EQ(HealthState, "NORMAL");
}

}  // namespace
}  // namespace vorn
