#include "commands/interpreter.h"

#include <string>

#include "core/config.h"
#include "core/globals.h"
#include "support/database_fixture.h"

namespace vorn {
namespace {

// ----------------------------------------------------- line-splitting rules

TEST(InterpreterSplit, EraseBackspaces) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"AB\bC", "AC"},   {"\bABC", "ABC"},   {"A\b\bB", "B"}, {"\b\b", ""},
      {"ABC\b\b\b", ""}, {"AB\b\bCD", "CD"}, {"", ""},        {"NONE", "NONE"},
  };
  for (auto& c : cases) {
    std::string s = c.in;
    EraseBackspaces(s);
    EXPECT_EQ(s, c.out) << c.in;
  }
}

TEST(InterpreterSplit, NextFieldTakesCommaFieldsTrimmed) {
  struct Case {
    std::string in, field, rest;
  } cases[] = {
      {"A,B", "A", "B"},  {",B", "", "B"},           {"  A  ,B", "A", "B"},
      {"ABC", "ABC", ""}, {"  ABC  ", "ABC", ""},    {"", "", ""},
      {",,", "", ","},    {"A, B ,C", "A", " B ,C"}, {" ,X", "", "X"},
  };
  for (auto& c : cases) {
    std::string s = c.in;
    EXPECT_EQ(NextField(s), c.field) << c.in;
    EXPECT_EQ(s, c.rest) << c.in;
  }
}

TEST(InterpreterSplit, NextWordAndLeadingCommas) {
  std::string s = "D  1990 3";
  EXPECT_EQ(NextWord(s), "D");
  EXPECT_EQ(s, "1990 3");
  EXPECT_EQ(NextWord(s), "1990");
  EXPECT_EQ(NextWord(s), "3");
  EXPECT_EQ(s, "");
  EXPECT_EQ(NextWord(s), "");

  s = ",,,A,B";
  StripLeadingCommas(s);
  EXPECT_EQ(s, "A,B");
  s = ",,,";
  StripLeadingCommas(s);
  EXPECT_EQ(s, "");
}

// ----------------------------------------------------------- command table

TEST(InterpreterTable, RowsTriedFirstToLast) {
  constexpr int16_t Console = -1;
  struct Case {
    const char* line;
    int16_t chan;
    AccessMode mode;
    int row;
  } cases[] = {
      {"?", Console, ModeFull, 1},
      {"HELP", 3, ModeFull, 1},
      {"H", Console, ModeFull, 1},
      {"?1,SMITH", Console, ModeFull, 14},  // a search, not help
      {"STATUS", 3, ModeFull, 2},
      {"STATUSX", 3, ModeFull, 23},
      {"$1", 3, ModeFull, 3},
      {"$5", 3, ModeFull, 3},    // matched, then refused by the row
      {"$12", 3, ModeFull, 23},  // three characters: not a summary
      {"$", 3, ModeFull, 15},
      {"L 5", 3, ModeFull, 4},
      {"L", 3, ModeFull, 23},
      {"L5,6", 3, ModeFull, 25},
      {"#5,1=X", 3, ModeFull, 5},
      {"#", 3, ModeFull, 15},
      {"LOGALLON", Console, ModeFull, 6},
      {"LOGALLONX", Console, ModeFull, 6},
      {"LOGALLON", 3, ModeFull, 23},  // console only: falls through
      {"LOGALLOFF", Console, ModeFull, 7},
      {"DELETEON", Console, ModeFull, 8},
      {"DELETEOFF", Console, ModeFull, 9},
      {"DELETEON", 2, ModeFull, 23},
      {"D", 3, ModeFull, 10},
      {"D 5", 3, ModeFull, 11},
      {"D X", Console, ModeFull, 11},
      {"BYE", 3, ModeFull, 12},
      {"B", 1, ModeFull, 12},
      {"BYE", Console, ModeFull, 23},  // log off is for user channels
      {";A,B", 3, ModeFull, 13},
      {"/1,SMITH", 3, ModeFull, 14},
      {"/12,X", 3, ModeFull, 14},
      {"/ABC,DEF", 3, ModeFull, 14},
      {"...", 3, ModeFull, 15},
      {"!,-,*", Console, ModeFull, 15},
      {"EXPORT F.TXT", Console, ModeFull, 16},
      {"EXPORT A,B", 3, ModeFull, 25},  // a data entry on a user channel
      {"IMPORT F.TXT", Console, ModeFull, 17},
      {"IMPORT F.TXT", 3, ModeFull, 23},
      {"RAWIMPORT F.TXT", Console, ModeFull, 18},
      {"GET INFO", 3, ModeFull, 19},
      {"GET A,B,C,D", 3, ModeFull, 19},
      {"GETINFO", 3, ModeFull, 23},
      {"DIR", 3, ModeFull, 20},
      {"DIR A:", 3, ModeFull, 20},
      {"DIRECTORY", 3, ModeFull, 20},
      {"DIRECTOR,SMITH,X,Y", 3, ModeFull, 20},  // taken as DIR, not as data
      {"LABELS", 3, ModeFull, 21},
      {"LABELS=A,B", 3, ModeFull, 21},
      {"WIDTHS=1,2", Console, ModeFull, 22},
      {"A B C", 3, ModeFull, 23},
      {"A,B", 3, ModeReadOnly, 24},
      {"A,B", 3, ModeFull, 25},
      {"A,B", Console, ModeReadOnly, 25},  // the console may always enter data
      {"L 5", 3, ModeReadOnly, 4},         // reading still works read-only
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchCommand(c.line, c.chan, c.mode), c.row) << '"' << c.line << "\" on channel " << c.chan;
}

TEST(InterpreterTable, ShortenedSearchLineGoesOnFromRow15) {
  EXPECT_EQ(MatchCommand("ABC,DEF", 3, ModeFull, 15), 25);
  EXPECT_EQ(MatchCommand("", 3, ModeFull, 15), 15);
  EXPECT_EQ(MatchCommand("HELP", 3, ModeFull, 15), 23);  // rows above 15 are not tried again
  EXPECT_EQ(MatchCommand("ABC,DEF", 3, ModeReadOnly, 15), 24);
}

// ------------------------------------------------------- whole-line handling

class InterpreterLines : public DatabaseTest {
 protected:
  InterpreterLines() { OpenSet(); }
};

TEST_F(InterpreterLines, EmptyAndBlankLinesGetOneBlank) {
  Console("");
  Console("    ");
  Console("\r\n");
  ASSERT_EQ(Lines().size(), 3u);
  for (const auto& l : Lines()) EXPECT_EQ(l, " ");
}

TEST_F(InterpreterLines, CommentGetsNoReply) {
  User(";A,B,C");
  EXPECT_TRUE(Lines().empty());
  EXPECT_TRUE(UserLines().empty());
}

TEST_F(InterpreterLines, ConsoleLineIsLoggedUpperCasedFirst) {
  Console("  help\r");
  ASSERT_GE(Lines().size(), 3u);
  EXPECT_EQ(Lines()[0], "HELP");
  EXPECT_EQ(Lines()[1], "SYSOP issued HELP command.");
  EXPECT_EQ(Lines()[2], "Syntax for input: field1,field2,field3,field4,message");
}

TEST_F(InterpreterLines, HelpLinesDependOnChannelAndRemoteDelete) {
  BackupPath = "C:\\BAK\\";
  Console("Help");
  EXPECT_TRUE(HasLine("  Delete record nnn: D nnn"));
  EXPECT_TRUE(HasLine("SYSOP Commands:   F1 = Write backup files to C:\\BAK\\"));
  EXPECT_EQ(Lines().back(), "  EXPORT filename , IMPORT filename = uses leading date and time");
  EXPECT_EQ(Lines().size(), 2u + 27u);

  ClearLines();
  User("h");
  EXPECT_FALSE(Replied("  Delete record nnn: D nnn"));
  EXPECT_FALSE(Replied("  F6 = Reshow screen"));
  EXPECT_TRUE(Replied(" To log off:         Bye"));

  ClearLines();
  IntfTable[1].RemoteDelete = true;
  User("?");
  EXPECT_TRUE(Replied("  Delete record nnn: D nnn"));
}

TEST_F(InterpreterLines, BackspacesComeBeforeEverything) {
  Console("HX\bELP");
  EXPECT_TRUE(HasLine("SYSOP issued HELP command."));
  ClearLines();
  // A block with several lines in it is one line: ONE, CR, TWO is ONETWO.
  Console("LABELS\r=A,B");
  EXPECT_EQ(Lines()[0], "LABELS=A,B");
}

TEST_F(InterpreterLines, SummaryUsage) {
  Console("$5");
  EXPECT_TRUE(HasLine(" Summary request invalid.. Usage is \"$n\"  where n=1-4."));
  ClearLines();
  Console("$12");
  EXPECT_TRUE(HasLine("Input ignored."));
}

TEST_F(InterpreterLines, LogAllAndRemoteDeleteAtTheConsoleOnly) {
  IntfTable[1].Name = "VHF";
  ShownIntf = 1;
  Console("logallon please");
  EXPECT_TRUE(LogAll);
  EXPECT_TRUE(HasLine("Logall to sysop screen enabled."));
  Console("LOGALLOFF");
  EXPECT_FALSE(LogAll);
  EXPECT_TRUE(HasLine("Logall to sysop screen disabled."));
  Console("DELETEON");
  EXPECT_TRUE(IntfTable[1].RemoteDelete);
  EXPECT_TRUE(HasLine("Remote delete enabled for interface VHF"));
  Console("DELETEOFF");
  EXPECT_FALSE(IntfTable[1].RemoteDelete);
  EXPECT_TRUE(HasLine("Remote delete disabled for interface VHF"));

  ClearLines();
  User("LOGALLON");
  EXPECT_FALSE(LogAll);
  EXPECT_TRUE(Replied("Input ignored."));
}

TEST_F(InterpreterLines, LogAllEchoesUserLinesAsReceived) {
  LogAll = true;
  User("  status", 3);
  EXPECT_EQ(Lines().at(0), "A3>  status");
}

TEST_F(InterpreterLines, AccessModesGateUserLines) {
  IntfTable[1].ChanMode[2] = ModeChatOnly;
  User("help", 2);
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0], "2> help");
  EXPECT_TRUE(UserLines().empty());

  ClearLines();
  IntfTable[1].ChanMode[4] = ModeChat;
  User(" status ", 4);
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0], "4> status");

  ClearLines();
  IntfTable[1].ChanMode[5] = ModeReadOnly;
  User("A,B,C", 5);
  EXPECT_TRUE(Replied("Database near full; cannot accept new data."));
}

TEST_F(InterpreterLines, BadSearchFieldNumber) {
  User("/5,X", 2);
  EXPECT_TRUE(HasLine("Processing search request from 2: /5,X"));
  EXPECT_TRUE(Replied("Invalid field number.  Usage is /n,keyword  n=1-4"));
  ClearLines();
  Console("/0,X");
  EXPECT_TRUE(HasLine("Invalid field number.  Usage is /n,keyword  n=1-4"));
  EXPECT_FALSE(HasLine("Processing search request from -1: /0,X"));
}

TEST_F(InterpreterLines, LabelsKeepTheirCaseAndWidthsAreShown) {
  User("labels=Name,City,,Status", 2);
  EXPECT_EQ(Labels[1], "Name");
  EXPECT_EQ(Labels[2], "City");
  EXPECT_EQ(Labels[3], "");
  EXPECT_EQ(Labels[4], "Status");
  EXPECT_EQ(Labels[5], "");
  EXPECT_TRUE(Replied("Labels now: Name,City,,Status,"));

  ClearLines();
  Console("labels");
  EXPECT_TRUE(HasLine("Labels now: Name,City,,Status,"));

  Console("WIDTHS=10,*,25,5");
  EXPECT_EQ(Widths[1], 10);
  EXPECT_EQ(Widths[2], -1);
  EXPECT_EQ(Widths[3], -1);
  EXPECT_EQ(Widths[4], 5);
  EXPECT_TRUE(HasLine(" Widths now: 10,*,*,5"));
}

// Control characters other than the line ends are neither stored nor
// relayed, whatever carries them: an entry, an update, a TELL, a label.
// The console's own log of a chat line shows the line as it came.
TEST_F(InterpreterLines, ControlCharactersAreNeitherStoredNorRelayed) {
  const std::string esc = "\x1b", bel = "\x07";
  User("Q1" + esc + "[2J,CITY" + bel + ",C,D,HI" + esc + "[0mTHERE", 2);
  EntryRec e = Get(1);
  EXPECT_EQ(e.Field1, "Q1[2J");
  EXPECT_EQ(e.Field2, "CITY");
  EXPECT_EQ(e.Message, "<Q1XYZ-0> HI[0MTHERE");

  User("#1,3=Z" + esc + "Z" + bel, 2);
  EXPECT_EQ(Get(1).Field3, "ZZ");

  User("labels=Na" + esc + "me" + bel + ",City", 2);
  EXPECT_EQ(Labels[1], "Name");

  TNCOFF = false;
  tnc.Connect(4, "Q4AAA", false);
  User("TELL * " + esc + "[2J" + bel + "hello", 2);
  EXPECT_EQ(tnc.info[4], "QST:1200 Q1XYZ-0> [2Jhello\r");
  tnc.info[4].clear();

  // A line of nothing but control characters is an empty line.
  User(esc + bel, 2);
  EXPECT_EQ(UserLines().back(), " ");

  IntfTable[1].ChanMode[2] = ModeChat;
  User("over" + esc + "[5m", 2);
  EXPECT_TRUE(HasLine("2> over" + esc + "[5m"));
}

TEST_F(InterpreterLines, StatusLines) {
  Widths[2] = 8;
  Console("status");
  EXPECT_TRUE(HasLine("VORN/Data system status at 1200 hours on 15:"));
  EXPECT_TRUE(HasLine(" VORN/Data version 1.5. Searches available for fields 1-4."));
  EXPECT_TRUE(HasLine(" Labels are: Field 1,Field 2,Field 3,Field 4,Message"));
  EXPECT_TRUE(HasLine(" Widths now: *,8,*,*"));
  EXPECT_TRUE(HasLine(" Entire DB has 0 records."));
}

TEST_F(InterpreterLines, DeleteSyntaxAndLogOffAtTheConsole) {
  Console("d");
  EXPECT_TRUE(HasLine("Delete syntax is \"d recno\"."));
  Console("BYE");
  EXPECT_EQ(Lines().back(), "Input ignored.");
}

TEST_F(InterpreterLines, UserLogOffDisconnects) {
  User("bye", 3);
  EXPECT_TRUE(HasLine("Q1XYZ-0 logging off channel A3"));
  EXPECT_EQ(tnc.CountCommand("D"), 1);
  EXPECT_FALSE(tnc.Connected(3));
}

TEST_F(InterpreterLines, HostModeLinesReachTheTnc) {
  User("status", 2);  // sets up interface A on the fake TNC
  TNCOFF = false;
  ShownIntf = 1;
  SelChan = 1;
  tnc.Connect(2, "Q2ABC", false);
  Console(
      "\x1b"
      "2hello there");
  EXPECT_EQ(tnc.info[2], "HELLO THERE\r\r");
  EXPECT_EQ(CurChan, -1);

  Console("\x1bS 2");
  Console("\x1b  u1 net control");
  std::vector<std::string> two = tnc.CommandsBut(2);
  ASSERT_FALSE(two.empty());
  EXPECT_EQ(two.back(), "U1 NET CONTROL");
  EXPECT_EQ(tnc.u_text, "NET CONTROL");
  EXPECT_TRUE(HasLine("* U1 NET CONTROL"));
  EXPECT_EQ(CurIntf, 1);
  EXPECT_EQ(CurChan, -1);
}

TEST_F(InterpreterLines, TransferCommandsAreSilentDuringAnImport) {
  Console("A,B,C,D,M");
  Importing = true;
  ClearLines();
  Console("EXPORT OUT.TXT");
  Console("IMPORT OUT.TXT");
  Console("RAWIMPORT OUT.TXT");
  Importing = false;
  EXPECT_EQ(Lines(), (std::vector<std::string>{"EXPORT OUT.TXT", "IMPORT OUT.TXT", "RAWIMPORT OUT.TXT"}));
  EXPECT_FALSE(dir.Exists("OUT.TXT"));

  Console("export out.txt");
  EXPECT_EQ(Lines().back(), "Data exported to file OUT.TXT");
  EXPECT_EQ(dir.Read("OUT.TXT"), "15,1200,A,B,C,D,<SYSOP> M\r\n");
}

TEST_F(InterpreterLines, ConsoleOnlyCommandsOnAUserChannel) {
  User("IMPORT X.TXT", 3);
  EXPECT_TRUE(Replied("Input ignored."));
}

TEST_F(InterpreterLines, HostModeLinesWithoutTnc) {
  TNCOFF = true;
  for (std::string l : {"\x1b", "\x1bS 2",
                        "\x1b"
                        "2hello",
                        "\x1bI"}) {
    ClearLines();
    Console(l);
    ASSERT_EQ(Lines().size(), 2u) << l;
    EXPECT_EQ(Lines()[1], "TNC command ignored - TNC not in configuration.");
  }
}

TEST_F(InterpreterLines, HostModeLinesWithAnInterface) {
  TNCOFF = false;
  IntfTable[1].Kind = KindTTY;
  IntfTable[1].Name = "VHF";
  IntfTable[1].MaxUsers = 4;
  IntfCount = 1;
  ShownIntf = 1;
  SelChan = 1;
  CurIntf = 1;

  Console("\x1b");
  EXPECT_EQ(Lines()[0], "* ");
  EXPECT_EQ(Lines()[1], "Invalid TNC command.");

  ClearLines();
  Console("\x1bs");
  EXPECT_TRUE(HasLine("Current selected channel is 1"));
  Console("\x1bS 9");
  EXPECT_TRUE(HasLine("Invalid channel number for interface VHF"));
  EXPECT_EQ(SelChan, 1);
  Console("\x1bS 2");
  EXPECT_TRUE(HasLine("Selecting channel A2"));
  EXPECT_EQ(SelChan, 2);

  ClearLines();
  Console(
      "\x1b"
      "7hello");
  EXPECT_EQ(Lines()[0], "* 7HELLO");
  EXPECT_EQ(Lines()[1], "Bad channel number");
  EXPECT_EQ(CurChan, -1);
  EXPECT_EQ(CurIntf, 1);

  ShownIntf = 0;
  ClearLines();
  Console("\x1bS 1");
  EXPECT_TRUE(HasLine("Invalid command - no interface displayed or active."));
  Console("\x1bI");
  EXPECT_EQ(Lines().back(), "Invalid command - no interface displayed or active.");
}

}  // namespace
}  // namespace vorn
