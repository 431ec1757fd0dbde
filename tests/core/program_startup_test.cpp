// Start-up, interface bring-up and shutdown of the program body.
#include <algorithm>
#include <string>
#include <vector>

#include "console/screen.h"
#include "core/globals.h"
#include "core/health.h"
#include "core/program.h"
#include "entries/database.h"
#include "platform/fault_files.h"
#include "store/errors.h"
#include "store/index.h"
#include "support/fixture.h"

namespace vorn {
namespace {

constexpr uint8_t kCtrlF3 = 0x60;

class SpineStartup : public VornTest {
 protected:
  ~SpineStartup() override { FatalHook = nullptr; }
  // Position of the first console line equal to `line`, or -1.
  int IndexOf(const std::string& line) const {
    auto it = std::find(Lines().begin(), Lines().end(), line);
    return it == Lines().end() ? -1 : static_cast<int>(it - Lines().begin());
  }
};

TEST_F(SpineStartup, RunsWithoutInterfacesAndEndsOnCtrlF3) {
  fake.keyboard.Press(kCtrlF3);
  EXPECT_EQ(RunProgram({}), 0);
  int running = IndexOf("VORN/Data running.");
  int note = IndexOf("Note-no interfaces are valid. IFs= 0");
  int no_tnc = IndexOf("VORN/Data running with no TNC support.");
  int ends = IndexOf("VORN/Data ends...");
  EXPECT_GE(running, 0);
  EXPECT_GT(note, running);
  EXPECT_EQ(no_tnc, note + 1);
  EXPECT_GT(ends, no_tnc);
  EXPECT_EQ(ends, static_cast<int>(Lines().size()) - 1);
  EXPECT_TRUE(TNCOFF);
  EXPECT_EQ(fake.process.break_changes, std::vector<bool>{false});
  EXPECT_EQ(FatalHook, &SevereErrorHook);

  // The whole screen was cleared for the last line.
  std::string row1 = fake.screen.RowText(1);
  EXPECT_EQ(row1.substr(0, 17), "VORN/Data ends...");
  for (int y = 2; y <= Screen::kRows; ++y) EXPECT_EQ(fake.screen.RowText(y), std::string(80, ' ')) << y;
}

TEST_F(SpineStartup, StopFromOutsideEndsInTheOrderlyShutdown) {
  fake.process.stop = true;
  EXPECT_EQ(RunProgram({}), 0);
  EXPECT_TRUE(HasLine("VORN/Data ends..."));
}

// The pauses are there for a reader at the screen; batch runs skip them.
TEST_F(SpineStartup, ReaderPausesOnlyOnTheScreen) {
  fake.keyboard.Press(kCtrlF3);
  RunProgram({});
  EXPECT_TRUE(fake.clock.delays.empty());

  ApplyDefaults();
  fake.clock.delays.clear();
  fake.process.batch = false;
  fake.keyboard.Press(kCtrlF3);
  RunProgram({});
  EXPECT_EQ(fake.clock.delays, (std::vector<int>{2000, 2000, 2000, 2000}));
}

// A whole run with one interface from the configuration file: a line typed
// at the console is stored, and the shutdown writes the journal line still
// collected and closes the database.
TEST_F(SpineStartup, WholeRunWithATerminalInterface) {
  dir.Write("VORNDATA.CFG", "ATTACH EOC TYPE=TTY BAUD=9600 PORT=1 USERS=4\r\n");
  fake.keyboard.Type("A,B,C,D,first message\r");
  fake.keyboard.Press(kCtrlF3);
  EXPECT_EQ(RunProgram({}), 0);
  EXPECT_FALSE(TNCOFF);
  EXPECT_TRUE(HasLine("Entering Host Mode...for interface A, Name EOC defined with 4 users, max."));
  EXPECT_TRUE(HasLine("4 Connects available."));
  EXPECT_EQ(IndexOf("VORN/Data ends..."), static_cast<int>(Lines().size()) - 1);
  EXPECT_FALSE(DatF.IsOpen());
  EXPECT_EQ(JournalCount, 0);
  EXPECT_NE(dir.Read("VORNDATA.JRN").find("FIRST MESSAGE"), std::string::npos);
}

// The shutdown closes what is open of the database and nothing twice.
TEST_F(SpineStartup, ShutdownWithAPartlyOpenDatabase) {
  InitStore();
  OpenDatabase();
  CloseIndex(F2INDEX);
  Shutdown();
  EXPECT_FALSE(DatF.IsOpen());
  EXPECT_FALSE(F1INDEX.Data.IsOpen());
  EXPECT_FALSE(F4INDEX.Data.IsOpen());
  EXPECT_EQ(Lines().back(), "VORN/Data ends...");
  Shutdown();  // nothing open at all
  EXPECT_EQ(Lines().back(), "VORN/Data ends...");
}

class SpineBringUp : public VornTest {
 protected:
  SpineBringUp() : files(fake.real_files.get()) {
    fake.UseFiles(&files);
    IntfCount = 1;
    IntfTable[1].Kind = KindTTY;  // exchanges nothing with a TNC
    IntfTable[1].Name = "VHF";
    IntfTable[1].MaxUsers = 6;
  }
  FaultFileSystem files;
};

TEST_F(SpineBringUp, PlainTerminalInterface) {
  dir.Write("AUTO.TNC", "M UISC ;monitor\r\n;whole line comment\r\n\r\nK\r\n");
  IntfTable[1].AutoexecFile = "AUTO.TNC";
  BringUpInterface(1);
  // The TNC commands sent are logged by the transaction layer; the rest is
  // the bring-up's own.
  std::vector<std::string> own, sent;
  for (const auto& l : Lines()) (l.rfind("Sending TNC cmd: ", 0) == 0 ? sent : own).push_back(l);
  EXPECT_EQ(own, (std::vector<std::string>{
                     "Entering Host Mode...for interface A, Name VHF defined with 6 users, max.",
                     "Now executing TNC commands in autoexec file.",
                     "Startup autoexec file AUTO.TNC found",
                     "6 Connects available.",
                     "VORN/Data callsign for this port is now ",
                     " ",
                     " ",
                 }));
  if (!sent.empty()) {
    EXPECT_EQ(sent, (std::vector<std::string>{"Sending TNC cmd: M UISC ", "Sending TNC cmd: K"}));
  }
  EXPECT_EQ(IntfTable[1].MaxUsers, 6);
  EXPECT_EQ(IntfTable[1].Callsign, "");
  EXPECT_EQ(CurChan, -1);
  EXPECT_EQ(WelcomeText.str(), "VORN/Data Emergency Response Database V1.5 Online...\r\n>");
}

TEST_F(SpineBringUp, AutoexecFileMissingOrNull) {
  IntfTable[1].AutoexecFile = "NOSUCH.TNC";
  BringUpInterface(1);
  EXPECT_TRUE(HasLine("Startup autoexec file NOSUCH.TNC not found.  Using defaults."));
  ClearLines();
  IntfTable[1].AutoexecFile = "NUL";
  BringUpInterface(1);
  EXPECT_TRUE(HasLine("Startup autoexec file NUL found"));
}

TEST_F(SpineBringUp, UnreadableAutoexecEndsWithTheErrorNumber) {
  dir.Write("AUTO.TNC", "K\r\n");
  IntfTable[1].AutoexecFile = "AUTO.TNC";
  files.FailRead(1, 100, "AUTO.TNC");
  try {
    BringUpInterface(1);
    FAIL() << "expected the program to end";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code, 100);
  }
  EXPECT_TRUE(HasLine("I/O error 100 reading AUTO.TNC"));
}

// With the start-up prompt the sysop turns the TNC on and presses a key; a
// function key is read whole, so its scan code is not left for later.
TEST_F(SpineBringUp, StartupPromptWaitsForOneWholeKey) {
  StartupPrompt = true;
  fake.keyboard.Press(0x3B);
  fake.keyboard.Type("X");
  BringUpInterface(1);
  EXPECT_TRUE(
      HasLine("Now turn on the TNC for interface A, and press any key to begin host mode operation."));
  ASSERT_EQ(fake.keyboard.keys.size(), 1u);
  EXPECT_EQ(fake.keyboard.keys.front(), 'X');
}

}  // namespace
}  // namespace vorn
