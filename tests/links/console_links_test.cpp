// The links together with the rest of the program, in one process: the
// bring-up of a DED interface, the channel and status rows, the polled
// channel number, the sysop's access modes, and the backups that recovery
// and a busy TNC take.
#include <filesystem>
#include <string>

#include "commands/reply.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "core/helpers.h"
#include "core/program.h"
#include "links/ded.h"
#include "links/polling.h"
#include "support/database_fixture.h"

namespace vorn {
namespace {

// A database set and one DED interface A ("NET1", four users) answered by
// the fixture's fake TNC.
class LinksWithConsole : public DatabaseTest {
 protected:
  LinksWithConsole() {
    IntfCount = 1;
    IntfRec& r = IntfTable[1];
    r.Name = "NET1";
    r.Kind = KindDED;
    r.Port = 1;
    r.MaxUsers = 4;
    r.Callsign = "VORN-1";
    TNCOFF = false;
    PollingEnabled = true;
    ShownIntf = 1;
    CurIntf = 1;
    tnc.AttachSerial(fake.serial, 0);
    OpenSet();
    DrawScreen();
  }
  std::string Row(int y) { return fake.screen.RowText(y); }
  std::string TakeInfo(int channel) {
    std::string s = tnc.info[channel];
    tnc.info[channel].clear();
    return s;
  }
};

TEST_F(LinksWithConsole, BringUpOfADedInterface) {
  FakeTnc fresh(8);  // refuses Y10 and Y9
  fresh.host_mode = false;
  fake.serial.responder = nullptr;
  fresh.AttachSerial(fake.serial, 0);
  IntfTable[1].MaxUsers = 10;
  IntfTable[1].Callsign.clear();
  dir.Write("AUTO.TNC", "M UISC ;monitor all\r\n;a comment line\r\nK\r\n");
  IntfTable[1].AutoexecFile = "AUTO.TNC";
  ClearLines();

  BringUpInterface(1);
  for (const char* line : {"Entering Host Mode...for interface A, Name NET1 defined with 10 users, max.",
                           "TNC synchronized;   Host mode established.",
                           "Sending TNC cmd: U1 VORN/Data Emergency Response Database V1.5 Online...",
                           "Sending TNC cmd: M UISC ", "Sending TNC cmd: K", "8 Connects available.",
                           "VORN/Data callsign for this port is now VORN-1"}) {
    EXPECT_TRUE(HasLine(line)) << line;
  }
  EXPECT_EQ(fresh.u_mode, 1);
  EXPECT_EQ(fresh.u_text, WelcomeText.str());
  EXPECT_EQ(fresh.CommandsBut(0, "G"),
            (std::vector<std::string>{"U1 VORN/Data: Initialization at 1200", "U", "U1 " + WelcomeText.str(),
                                      "M UISC ", "K", "Y10", "Y9", "Y8", "I"}));
  EXPECT_EQ(fresh.users, 8);
  EXPECT_EQ(IntfTable[1].MaxUsers, 8);
  EXPECT_EQ(IntfTable[1].Callsign, "VORN-1");
}

TEST_F(LinksWithConsole, EveryInterfaceIsBroughtUpOnItsOwnTnc) {
  FakeTnc second(3);
  second.callsign = "VORN-2";
  second.AttachSerial(fake.serial, 1);
  IntfCount = 3;
  IntfTable[2] = IntfTable[1];
  IntfTable[2].Letter = 'B';
  IntfTable[2].Name = "NET2";
  IntfTable[2].Port = 2;
  IntfTable[3] = IntfTable[1];
  IntfTable[3].Letter = 'C';
  IntfTable[3].Kind = KindTTY;  // a plain terminal TNC: nothing is exchanged
  IntfTable[3].Port = 3;
  for (int n = 1; n <= 3; ++n) BringUpInterface(n);
  EXPECT_EQ(IntfTable[1].Callsign, "VORN-1");
  EXPECT_EQ(IntfTable[2].Callsign, "VORN-2");
  EXPECT_EQ(IntfTable[3].Callsign, "");
  EXPECT_EQ(IntfTable[1].MaxUsers, 4);
  EXPECT_EQ(IntfTable[2].MaxUsers, 3);  // Y4 refused by a TNC of three channels
  EXPECT_EQ(IntfTable[3].MaxUsers, 4);
  EXPECT_EQ(tnc.u_text, WelcomeText.str());
  EXPECT_EQ(second.u_text, WelcomeText.str());
  EXPECT_EQ(second.CommandsBut(0, "G").back(), "I");
  EXPECT_TRUE(fake.serial.tx[2].empty());
  EXPECT_TRUE(HasLine("VORN/Data callsign for this port is now VORN-2"));
  EXPECT_TRUE(HasLine("3 Connects available."));
}

TEST_F(LinksWithConsole, ChannelRowsAndStatusRowComeFromTheTnc) {
  tnc.Connect(2, "Q1XYZ-7", false);
  ShowChannels();  // the link states are learnt here ...
  ShowChannels();  // ... and the connection shown from the next drawing on
  const int chan_row = 2 + 2;
  EXPECT_EQ(Row(chan_row).substr(0, 12), "2  Q1XYZ-7  ");
  EXPECT_EQ(Row(chan_row).substr(59, 11), "0 0 0 0 0 4");
  EXPECT_EQ(Row(1 + 2).find("Q1XYZ"), std::string::npos);  // channel 1 has no link
  EXPECT_EQ(Row(1 + 2).substr(59, 11), "0 0 0 0 0 0");
  EXPECT_EQ(IntfTable[1].LinkState[2], 4);
  EXPECT_EQ(IntfTable[1].LinkState[1], 0);

  Console("A,B,C,D,E");
  RefreshStatus();
  const std::string status = Row(4 + 3);
  EXPECT_EQ(status.substr(1, 6), "NORMAL");
  EXPECT_EQ(status.substr(19, 7), " VORN-1");
  EXPECT_EQ(status.substr(41, 6), " 1024 ");
  EXPECT_EQ(status.substr(53, 7), "     1 ");
}

TEST_F(LinksWithConsole, PolledChannelNumberLightsUpWhileItIsPolled) {
  std::vector<bool> lit;
  tnc.spy = [&](uint8_t) {
    // At the first byte of each poll, look at the channel's number.
    if (tnc.frames.size() == lit.size()) {
      int chan = static_cast<int>(lit.size());
      lit.push_back((fake.screen.At(1, chan + 2).attr & 0x08) != 0);
    }
  };
  PollInterface();
  EXPECT_EQ(lit, std::vector<bool>(5, true));
  for (int c = 0; c <= 4; ++c) {
    EXPECT_EQ(fake.screen.At(1, c + 2).ch, '0' + c);
    EXPECT_EQ(fake.screen.At(1, c + 2).attr & 0x08, 0) << c;
  }
}

TEST_F(LinksWithConsole, SysopKeysAreServedBetweenChannels) {
  IntfTable[1].MaxUsers = 3;
  int g_seen = 0;
  tnc.spy = [&](uint8_t) {
    if (tnc.frames.size() == 1 && g_seen++ == 0) fake.keyboard.Type("X");
  };
  PollInterface();
  EXPECT_EQ(InputLine.str(), "X");  // typed during the poll of channel 1, taken after it
  EXPECT_TRUE(fake.keyboard.keys.empty());
}

// F2 steps the selected channel through the four modes; each decides what
// a user's line does.
TEST_F(LinksWithConsole, AccessModesSetWithF2GateUserLines) {
  tnc.Connect(2, "Q1XYZ", false);
  SelChan = 2;
  struct Step {
    const char* log;    // after "Channel 2"
    const char* line;   // the user's line
    std::string reply;  // what reaches the station (prompt included)
    const char* sysop;  // a line the sysop sees, or ""
  };
  const Step steps[] = {
      {" Enabled for conference and chat only.", "HELP", "", "2> HELP"},
      {" Enabled for chat mode only.", "USERS", "", "2> USERS"},
      {" Enabled for database (read only), conference, and chat modes.", "A,B,C,D,E",
       "Database near full; cannot accept new data.\r\r>", ""},
      {" Enabled for database, conference, and chat modes.", "STATUS", "", ""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.log);
    fake.keyboard.Press(0x3C);
    SysopKeys();
    EXPECT_TRUE(HasLine(std::string("Channel 2") + s.log));
    ClearLines();
    tnc.UserSends(2, s.line);
    PollInterface();
    std::string sent = TakeInfo(2);
    if (!s.reply.empty()) {
      EXPECT_EQ(sent, s.reply);
    }
    if (*s.sysop) {
      EXPECT_TRUE(HasLine(s.sysop));
    }
    if (IntfTable[1].ChanMode[2] == ModeChat || IntfTable[1].ChanMode[2] == ModeChatOnly) {
      EXPECT_EQ(sent, "") << "no reply and no prompt";
    }
  }
  EXPECT_EQ(IntfTable[1].ChanMode[2], ModeFull);
  tnc.UserSends(2, "STATUS");
  PollInterface();
  std::string status = TakeInfo(2);
  EXPECT_NE(status.find(" Entire DB has 0 records.\r"), std::string::npos);
  EXPECT_EQ(status.substr(status.size() - 2), "\r>");
}

TEST_F(LinksWithConsole, BusyTncTakesABackupWhenTheLastIsOld) {
  const std::string bak = dir.path() + "/VORNDATA.BAK";
  fake.clock.Set(1990, 3, 15, 12, 10, 0);
  LastBackupSec = SecOfHour() - 20;  // recent: no backup
  tnc.busy = 2;
  CurChan = 1;
  Text response;
  EXPECT_EQ(TNCIOMB(CmdKind, "L", response), 1);
  EXPECT_FALSE(std::filesystem::exists(bak));

  LastBackupSec = SecOfHour() - 40;  // old: one backup, at the first busy answer only
  const int16_t first_busy = SecOfHour();
  tnc.busy = 3;
  EXPECT_EQ(TNCIOMB(CmdKind, "L", response), 1);
  EXPECT_TRUE(std::filesystem::exists(bak));
  int backups = 0;
  for (const std::string& l : Lines()) backups += l == "Backup in progress...";
  EXPECT_EQ(backups, 1);
  EXPECT_EQ(LastBackupSec, first_busy);
}

TEST_F(LinksWithConsole, RecoveriesInOneCycleTakeOneBackup) {
  const std::string bak = dir.path() + "/VORNDATA.BAK";
  RecoverBackupArmed = true;
  CurChan = 1;
  tncrecover("TNCIOMB:  Timeout waiting for TNC.");
  EXPECT_TRUE(std::filesystem::exists(bak));
  std::filesystem::remove(bak);
  tncrecover("TNCIOMB:  Timeout waiting for TNC.");
  EXPECT_FALSE(std::filesystem::exists(bak));
  // The main loop arms it again once per cycle.
  fake.keyboard.Press(0x60);  // Ctrl-F3 ends the inner passes at once
  MainLoopCycle();
  EXPECT_TRUE(RecoverBackupArmed);
}

// A TNC that answers the replies themselves with more user data would nest
// the interpreter without end; the nesting is cut off and the program goes on.
TEST_F(LinksWithConsole, UserDataAnsweringRepliesDoesNotNestWithoutEnd) {
  tnc.Connect(2, "Q1XYZ", false);
  // The poll and every packet of the replies are answered with the line.
  for (int i = 0; i < 200; ++i) tnc.raw_answers.push_back(FakeTnc::Answer(2, 7, "STATUS"));
  CurChan = 2;
  PollChannel();
  FlushReply();
  EXPECT_TRUE(HasLine("Error:  User data out of turn on channel 2.  Dropped."));
  tnc.raw_answers.clear();
  TakeInfo(2);
  tnc.UserSends(2, "STATUS");
  PollInterface();
  EXPECT_NE(TakeInfo(2).find(" Entire DB has 0 records.\r"), std::string::npos);
}

}  // namespace
}  // namespace vorn
