// The fatal path: KEYSTOR.ERR, the error box, the tone, the key, the hook and
// the routine names of the report.
#include "store_fixture.h"

namespace vorn {
namespace {

using StoreErrors = StoreTest;

TEST_F(StoreErrors, ErrorFileOfARecordSizeMismatch) {
  MakeSized(100, 2);
  fake.clock.Set(1991, 3, 5, 9, 7, 5);
  DataFile f;
  // The stored record size is 100 but the file is opened with 177, which gives 1003 during
  // OpenFile. The Record line shows 0, the header.
  auto lines = ExpectFatal([&] { OpenFile(f, "T.DAT", 177); });
  const std::vector<std::string> want = {
      "Keystor Fatal Error generated at  9:7:5 3/5/1991",
      "",
      "Error 1003: Data File created with different record size",
      "",
      "File: T.DAT",
      "Record: 0",
      "",
      "Error occured in procedure/function OpenFile",
  };
  EXPECT_EQ(lines, want);
  EXPECT_EQ(StoreErrorText, "Data File created with different record size");
  EXPECT_EQ(hook_calls, 1);
  // The fatal path plays exactly one tone and calls the hook exactly once.
  ASSERT_EQ(fake.speaker.tones.size(), 1u);
  EXPECT_EQ(fake.speaker.tones[0].hz, 220);
  EXPECT_EQ(fake.speaker.tones[0].ms, 200);
}

TEST_F(StoreErrors, ErrorBoxIsDrawnAndLeftOnScreen) {
  MakeSized(100, 2);
  DataFile f;
  ExpectFatal([&] { OpenFile(f, "T.DAT", 177); });
  const Screen& s = fake.screen;
  auto ch = [&](int x, int y) { return static_cast<int>(s.At(x, y).ch); };
  // These character codes are the double-line box-drawing corners of code page 437. 205 is the
  // horizontal line and 186 the vertical line.
  EXPECT_EQ(ch(5, 18), 201);
  EXPECT_EQ(ch(75, 18), 187);
  EXPECT_EQ(ch(5, 23), 200);
  EXPECT_EQ(ch(75, 23), 188);
  EXPECT_EQ(ch(6, 18), 205);
  EXPECT_EQ(ch(74, 23), 205);
  for (int y = 19; y <= 22; ++y) {
    EXPECT_EQ(ch(5, y), 186);
    EXPECT_EQ(ch(75, y), 186);
  }
  EXPECT_EQ(s.RowText(18).substr(31, 15), " Keystor Error ");
  // 0x0F is bright white on black.
  EXPECT_EQ(s.At(32, 18).attr, 0x0F);
  // Error at column 2 of the inner window's row 2; notice centred in row 4.
  std::string shown = "1003: Data File created with different record size";
  EXPECT_EQ(s.RowText(20).substr(6, shown.size() + 2), " " + shown + " ");
  std::string notice = "See KEYSTOR.ERR for more information";
  // The notice is centred in row 22. Its 36 characters give a half of 18, so it starts at 6 + 33 -
  // 18 - 1 = 20.
  EXPECT_EQ(s.RowText(22).substr(6 + 33 - 18 - 1, notice.size()), notice);
  EXPECT_EQ(s.At(8, 20).attr, 0x0F);
  // Afterwards the whole screen is the window, cursor on row 24.
  EXPECT_EQ(s.WinLeft(), 1);
  EXPECT_EQ(s.WinBottom(), 25);
  EXPECT_EQ(s.CursorRow(), 24);
  EXPECT_EQ(s.CursorCol(), 1);
  EXPECT_TRUE(HasLine("1003: Data File created with different record size"));
}

TEST_F(StoreErrors, InteractiveRunWaitsForOneKey) {
  // A run that is not batch waits for one key. Of the two keys typed, one is still unread
  // afterwards.
  fake.process.batch = false;
  fake.keyboard.Type("xy");
  DataFile f;
  ExpectFatal([&] { MakeFile(f, "T.DAT", 13); });
  EXPECT_EQ(fake.keyboard.keys.size(), 1u);
}

TEST_F(StoreErrors, ErrorWithoutTextShowsOnlyTheNumber) {
  MakeSized(20, 3);
  DataFile f;
  OpenFile(f, "T.DAT", 20);
  // The next read fails with 152, a code that has no text, so only the number is shown.
  faults.FailRead(1, 152);
  char buf[20];
  auto lines = ExpectFatal([&] { GetRec(f, 2, buf); });
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[2], "Error 152");
  EXPECT_EQ(fake.screen.RowText(20).substr(7, 6), "152   ");
}

TEST_F(StoreErrors, ReadFailureOfTheProgramsGetRec) {
  DataFile f;
  MakeFile(f, "T.DAT", 20);
  int32_t r = 0;
  std::string rec(20, 'r');
  for (int i = 0; i < 42; ++i) AddRec(f, r, rec.data());
  // A read that transfers nothing is reported as 100, naming record 42, which was being read.
  faults.FailRead(1, 0);  // the next read transfers nothing
  char buf[20];
  auto lines = ExpectFatal([&] { GetRec(f, 42, buf); });
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[2], "Error 100: Disk read error");
  EXPECT_EQ(lines[4], "File: T.DAT");
  EXPECT_EQ(lines[5], "Record: 42");
  EXPECT_EQ(lines[7], "Error occured in procedure/function GetRec");
  EXPECT_EQ(hook_calls, 1);
}

TEST_F(StoreErrors, WriteFailureInsideAddRecNamesBothRoutinesOnlyFromDepthThree) {
  DataFile f;
  MakeFile(f, "T.DAT", 20);
  faults.FailWrite(1, 101);
  int32_t r = 0;
  std::string rec(20, 'r');
  auto lines = ExpectFatal([&] { AddRec(f, r, rec.data()); });
  // The write fails in PutRec, called from AddRec. At nesting depth 2 the report has 8 lines, and
  // the caller appears only in CalledRoutine.
  ASSERT_EQ(lines.size(), 8u);  // AddRec -> PutRec is depth 2: no last line
  EXPECT_EQ(lines[5], "Record: 1");
  EXPECT_EQ(lines[7], "Error occured in procedure/function PutRec");
  EXPECT_EQ(CalledRoutine, "AddRec");
}

TEST_F(StoreErrors, ErrorFileThatCannotBeCreated) {
  faults.FailOpen("KEYSTOR.ERR", 5);
  DataFile f;
  ExpectFatal([&] { MakeFile(f, "T.DAT", 200); });
  EXPECT_FALSE(dir.Exists("KEYSTOR.ERR"));
  std::string notice = "Could not create error file KEYSTOR.ERR";
  // When the error file cannot be created, this 39-character notice takes the place of the usual
  // one. It starts at 6 + 33 - 19 - 1 = 19.
  EXPECT_EQ(fake.screen.RowText(22).substr(6 + 33 - 19 - 1, notice.size()), notice);
  EXPECT_EQ(hook_calls, 1);
}

TEST_F(StoreErrors, SecondErrorInsideTheHookEndsAtOnce) {
  // The hook is a lambda without captures, so it reaches the handle through this static pointer.
  static DataFile* closed_twice;
  DataFile f;
  closed_twice = &f;
  FatalHook = [] { CloseFile(*closed_twice); };  // the handle never opened: 103
  ExpectFatal([&] { MakeFile(f, "T.DAT", 13); });
  // A second error raised inside the hook ends the run at once. InFatal stays set, no second tone
  // is played, and KEYSTOR.ERR still holds the first error.
  EXPECT_TRUE(InFatal);
  EXPECT_EQ(fake.speaker.tones.size(), 1u);
  std::string err = dir.Read("KEYSTOR.ERR");
  EXPECT_NE(err.find("Error 1001"), std::string::npos);  // not overwritten
}

TEST_F(StoreErrors, WithoutHookTheProgramStillEndsWithZero) {
  FatalHook = nullptr;
  DataFile f;
  ExpectFatal([&] { MakeFile(f, "T.DAT", 13); });
  // With no hook, the fatal path runs to its end and clears InFatal.
  EXPECT_FALSE(InFatal);
}

TEST_F(StoreErrors, RoutineNamesAreBookedInAndOut) {
  EnterRoutine("FindKey");
  EnterRoutine("NextKey");
  EnterRoutine("GetRec");
  EXPECT_EQ(NestDepth, 3);
  LeaveRoutine();
  EXPECT_EQ(NestDepth, 2);
  // SyncActiveRoutines copies the routine names booked in, up to the current NestDepth.
  SyncActiveRoutines();
  EXPECT_EQ(ActiveRoutines, (std::vector<std::string>{"FindKey", "NextKey"}));
  LeaveRoutine();
  LeaveRoutine();
  LeaveRoutine();  // one too many does not underflow
  EXPECT_EQ(NestDepth, 0);
  SyncActiveRoutines();
  EXPECT_TRUE(ActiveRoutines.empty());
  // ErrorText returns an empty string for a code that has no text, such as 152.
  EXPECT_EQ(ErrorText(152), "");
  EXPECT_EQ(ErrorText(1005), "Not enough memory for page stack");
}

}  // namespace
}  // namespace vorn
