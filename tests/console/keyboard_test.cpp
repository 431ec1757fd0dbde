// The sysop's keyboard: the typed line with its echo, and the function keys.
#include "console/keyboard.h"

#include <filesystem>
#include <string>

#include "console/screen.h"
#include "core/globals.h"
#include "core/helpers.h"
#include "support/database_fixture.h"
#include "support/fixture.h"

namespace vorn {
namespace {

constexpr uint8_t kF1 = 0x3B, kF2 = 0x3C, kF3 = 0x3D, kF4 = 0x3E, kF5 = 0x3F, kF6 = 0x40, kF9 = 0x43,
                  kF10 = 0x44, kCtrlF3 = 0x60, kAltF1 = 0x68, kAltF2 = 0x69, kAltF3 = 0x6A, kAltF10 = 0x71;

class SpineKeys : public VornTest {
 protected:
  SpineKeys() {
    for (int n = 1; n <= 2; ++n) {
      IntfTable[n].Kind = KindTTY;
      IntfTable[n].MaxUsers = 4;
    }
    IntfCount = 2;
    ShownIntf = 1;
    DrawScreen();
    ClearLines();
  }
  void Type(const std::string& keys) {
    fake.keyboard.Type(keys);
    SysopKeys();
  }
  void Press(uint8_t scan) {
    fake.keyboard.Press(scan);
    SysopKeys();
  }
  std::string InputRow() {
    std::string r = fake.screen.RowText(24);
    while (!r.empty() && r.back() == ' ') r.pop_back();
    return r;
  }
};

TEST_F(SpineKeys, EditingTheTypedLine) {
  struct Case {
    std::string keys, line, echo;
  } cases[] = {
      {"AB\bC", "AC", "AC_"},
      {"\x1bS 2", "\x1bS 2", "* S 2_"},  // a TNC command line
      {"\x1b\b", "", "_"},               // Escape then Backspace: empty
      {"XY\x1bS", "\x1bS", "* S_"},      // Escape drops what was typed
      {"\b", "", "_"},                   // Backspace on an empty line
      {"ab\b\b\bc", "c", "c_"},
  };
  for (const auto& c : cases) {
    InputLine.clear();
    EnterInputWindow();
    fake.screen.ClrScr();
    InX = InY = 1;
    EnterLogWindow();
    Type(c.keys);
    EXPECT_EQ(InputLine.str(), c.line) << testing::PrintToString(c.keys);
    EXPECT_EQ(InputRow(), c.echo) << testing::PrintToString(c.keys);
    EXPECT_EQ(CurWindow, 0);
  }
}

TEST_F(SpineKeys, EnterClearsTheLineAndRestoresTheChannel) {
  CurChan = 7;
  Type("HELP\r");
  EXPECT_EQ(InputLine.str(), "");
  EXPECT_EQ(InputRow(), "");
  EXPECT_EQ(CurChan, 7);
  EXPECT_EQ(CurWindow, 0);
}

TEST_F(SpineKeys, FullLineTakesOnlyBackspaceAndEnter) {
  Type(std::string(151, 'A'));
  ASSERT_EQ(InputLine.size(), 151u);
  int bells = fake.sink.bells;
  Type("XY");  // X beeps and Y, still waiting, is thrown away with it
  EXPECT_EQ(InputLine.size(), 151u);
  EXPECT_EQ(fake.sink.bells, bells + 1);
  EXPECT_TRUE(fake.keyboard.keys.empty());

  Press(kF9);  // a function key is refused too, scan code and all
  EXPECT_FALSE(DebugOn);
  EXPECT_EQ(fake.sink.bells, bells + 2);
  EXPECT_TRUE(fake.keyboard.keys.empty());

  Type("\b");
  EXPECT_EQ(InputLine.size(), 150u);
  Type("Z");
  EXPECT_EQ(InputLine.size(), 151u);
  Type("\r");
  EXPECT_TRUE(InputLine.empty());
}

TEST_F(SpineKeys, ShutdownReminders) {
  Type("\x03");
  Press(kF3);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"(To shutdown, press CTRL and F3)",
                                               "(To shutdown, press CTRL and F3)"}));
  EXPECT_EQ(fake.sink.bells, 1);  // only Ctrl-C beeps
  EXPECT_FALSE(ShutdownRequested);
  Press(kCtrlF3);
  EXPECT_TRUE(ShutdownRequested);
}

TEST_F(SpineKeys, UnassignedFunctionKeyBeeps) {
  Press(kF4);
  EXPECT_EQ(fake.sink.bells, 1);
  EXPECT_TRUE(Lines().empty());
}

// F2 steps the selected channel through the four modes; the log names the
// new mode and the mode column shows its marker.
TEST_F(SpineKeys, ModeKeyCyclesTheSelectedChannel) {
  SelChan = 3;
  IntfTable[1].ChanMode[3] = ModeReadOnly;
  struct Step {
    AccessMode mode;
    const char* text;
    char marker;
  } steps[] = {
      {ModeFull, "Channel 3 Enabled for database, conference, and chat modes.", ' '},
      {ModeChat, "Channel 3 Enabled for conference and chat only.", ChatMarker},
      {ModeChatOnly, "Channel 3 Enabled for chat mode only.", ChatOnlyMarker},
      {ModeReadOnly, "Channel 3 Enabled for database (read only), conference, and chat modes.",
       ReadOnlyMarker},
  };
  for (const auto& s : steps) {
    ClearLines();
    Press(kF2);
    EXPECT_EQ(IntfTable[1].ChanMode[3], s.mode);
    EXPECT_EQ(Lines(), std::vector<std::string>{s.text});
    EXPECT_EQ(static_cast<char>(fake.screen.At(2, 5).ch), s.marker);  // channel 3 on row 5
    EXPECT_EQ(static_cast<char>(fake.screen.At(3, 5).ch), SelMarker);
  }
  EXPECT_EQ(IntfTable[2].ChanMode[3], ModeFull);  // only the shown interface
}

TEST_F(SpineKeys, PollingPauseKey) {
  fake.clock.Set(1990, 3, 15, 12, 0, 55);
  PollingEnabled = true;
  Press(kF5);
  EXPECT_FALSE(PollingEnabled);
  EXPECT_EQ(PollStopSec, 55);
  Press(kF5);
  EXPECT_TRUE(PollingEnabled);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Polling disabled for 10 seconds.", "Polling enabled."}));
}

TEST_F(SpineKeys, ModeAndPollingKeysDoNothingWithoutTncs) {
  TNCOFF = true;
  PollingEnabled = false;
  Press(kF2);
  Press(kF5);
  EXPECT_EQ(IntfTable[1].ChanMode[SelChan], ModeFull);
  EXPECT_FALSE(PollingEnabled);
  EXPECT_TRUE(Lines().empty());
  EXPECT_EQ(fake.sink.bells, 0);
}

TEST_F(SpineKeys, DebugAndPrinterSwitches) {
  Press(kF9);
  Press(kF9);
  Press(kF10);
  EXPECT_FALSE(DebugOn);
  EXPECT_TRUE(PrinterOn);
  EXPECT_EQ(Lines(),
            (std::vector<std::string>{"Debugging is now ON", "Debugging is now OFF", "Printer is now ON"}));
  EXPECT_TRUE(fake.printer.printed.empty());  // the switch lines are not echoed
}

TEST_F(SpineKeys, InterfaceKeys) {
  Press(kAltF2);
  EXPECT_EQ(ShownIntf, 2);
  EXPECT_EQ(CurIntf, 2);
  EXPECT_NE(fake.screen.RowText(7).find("Intf: B"), std::string::npos);

  Press(kAltF3);  // two interfaces attached
  EXPECT_TRUE(HasLine("Interface number 3 not defined."));
  EXPECT_EQ(ShownIntf, 0);
  EXPECT_EQ(fake.screen.RowText(2), std::string(79, BoxHoriz) + " ");

  Press(kAltF1);
  EXPECT_EQ(ShownIntf, 1);
  Press(kAltF10);
  EXPECT_EQ(ShownIntf, 0);
  EXPECT_EQ(CurIntf, 0);
}

// F6 redraws the screen; the line being typed goes on invisibly.
TEST_F(SpineKeys, RedrawKeepsTheTypedLine) {
  Type("LIS");
  Press(kF6);
  EXPECT_EQ(InputRow(), "");
  Type("T");
  EXPECT_EQ(InputLine.str(), "LIST");
}

TEST_F(SpineKeys, ActivityIsNotedOnlyForKeys) {
  PassActivity = false;
  SysopKeys();
  EXPECT_FALSE(PassActivity);
  Type("A");
  EXPECT_TRUE(PassActivity);
}

TEST_F(SpineKeys, BackupKeyReturnsToTheInputLine) {
  Type("AB");
  Press(kF1);
  Type("C");
  EXPECT_EQ(InputRow(), "ABC_");
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// The keys that reach the database, the interpreter and the report drives.
class SpineKeysDatabase : public DatabaseTest {
 protected:
  SpineKeysDatabase() {
    IntfCount = 1;
    IntfTable[1].Kind = KindTTY;
    IntfTable[1].MaxUsers = 4;
    ShownIntf = 1;
    OpenSet();
    DrawScreen();
    ClearLines();
  }
  void Keys(const std::string& keys) {
    fake.keyboard.Type(keys);
    SysopKeys();
  }
  void Press(uint8_t scan) {
    fake.keyboard.Press(scan);
    SysopKeys();
  }
};

// The typed line reaches the interpreter as a console line (case as typed),
// and the channel being served is put back afterwards.
TEST_F(SpineKeysDatabase, EnterHandsTheLineToTheInterpreter) {
  CurChan = 2;
  Keys("logallon\r");
  EXPECT_TRUE(LogAll);
  EXPECT_EQ(CurChan, 2);

  Keys("\x1bS 2\r");  // a TNC command line: select channel 2
  EXPECT_EQ(SelChan, 2);
  EXPECT_TRUE(HasLine("Selecting channel A2"));
}

TEST_F(SpineKeysDatabase, BackupKeyCopiesTheFilesAndWritesTheJournal) {
  Keys("A,B,C,D,first\r");
  ASSERT_EQ(JournalCount, 1);  // collected, not yet written
  Press(0x3B);
  EXPECT_TRUE(dir.Exists("VORNDATA.BAK"));
  EXPECT_TRUE(dir.Exists("F4INDEX.BAK"));
  EXPECT_EQ(JournalCount, 0);
  EXPECT_EQ(CurWindow, 0);
}

TEST_F(SpineKeysDatabase, ReportKeysWithAndWithoutADrive) {
  std::filesystem::create_directory(dir.path() + "/floppy");
  Plat().files->SetDriveDir('A', dir.path() + "/floppy");
  TNCOFF = true;  // reports do not need a TNC
  fake.process.batch = false;
  fake.clock.Set(1990, 3, 15, 14, 30, 0);
  Press(0x41);  // F7: drive A
  EXPECT_TRUE(dir.Exists("floppy/VRDT1430.RPT"));
  EXPECT_TRUE(fake.clock.delays.empty());
  Press(0x42);  // F8: drive B is not there; the failure stays a second on the screen
  EXPECT_EQ(fake.clock.delays, std::vector<int>{1000});
}

}  // namespace
}  // namespace vorn
