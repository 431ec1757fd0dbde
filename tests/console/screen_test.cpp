// The console layout on the fake screen, compared row by row with golden
// screens (tests/console/golden/*.txt).  In the golden files the box line is
// "-", the selected-channel marker ">" and the chat marker "#"; trailing
// blanks of a row are not compared.
#include "console/screen.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/reply.h"
#include "console/keyboard.h"
#include "core/globals.h"
#include "support/fixture.h"
#include "support/tnc_fixture.h"

namespace vorn {
namespace {

std::string Readable(std::string row) {
  for (char& c : row) {
    if (c == BoxHoriz) c = '-';
    if (c == SelMarker) c = '>';
    if (c == ChatMarker) c = '#';
  }
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

std::vector<std::string> ScreenRows(const Screen& scr) {
  std::vector<std::string> rows;
  for (int y = 1; y <= Screen::kRows; ++y) rows.push_back(Readable(scr.RowText(y)));
  return rows;
}

std::vector<std::string> Golden(const std::string& name) {
  std::ifstream f(std::string(VORN_SOURCE_DIR) + "/tests/console/golden/" + name);
  EXPECT_TRUE(f.good()) << name;
  std::vector<std::string> rows;
  std::string line;
  while (std::getline(f, line)) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    rows.push_back(line);
  }
  rows.resize(Screen::kRows);
  return rows;
}

// With VORN_UPDATE_GOLDEN set in the environment the screens are written
// to the golden files instead (review the difference before committing).
void ExpectScreen(const Screen& scr, const std::string& golden) {
  std::vector<std::string> got = ScreenRows(scr);
  if (std::getenv("VORN_UPDATE_GOLDEN")) {
    std::ofstream out(std::string(VORN_SOURCE_DIR) + "/tests/console/golden/" + golden);
    for (const auto& row : got) out << row << '\n';
    return;
  }
  std::vector<std::string> want = Golden(golden);
  for (int y = 0; y < Screen::kRows; ++y) EXPECT_EQ(got[y], want[y]) << golden << " row " << y + 1;
}

class SpineScreen : public VornTest {
 protected:
  // One attached interface of the kind that exchanges nothing with a TNC.
  void Attach(int max_users) {
    IntfCount = 1;
    IntfTable[1].Kind = KindTTY;
    IntfTable[1].Name = "EOC";
    IntfTable[1].MaxUsers = static_cast<int16_t>(max_users);
    ShownIntf = 1;
    CurIntf = 1;
  }
  // The frame, a log line and a typed line, so every window shows.
  void DrawWithTraffic() {
    DrawScreen();
    ShowModes();
    LogLine("first log line");
    LogLine("second log line");
    fake.keyboard.Type("DIR");
    SysopKeys();
  }
};

TEST_F(SpineScreen, LayoutWithFourUsers) {
  Attach(4);
  IntfTable[1].ChanMode[2] = ModeChat;
  IntfTable[1].ChanMode[3] = ModeChatOnly;
  IntfTable[1].ChanMode[4] = ModeReadOnly;
  DrawWithTraffic();
  ExpectScreen(fake.screen, "four_users.txt");
}

TEST_F(SpineScreen, LayoutWithTenUsers) {
  Attach(10);
  SelChan = 0;
  DrawWithTraffic();
  ExpectScreen(fake.screen, "ten_users.txt");
}

TEST_F(SpineScreen, LayoutWithNoInterfaceShown) {
  Attach(4);
  ShownIntf = 0;
  DrawWithTraffic();
  ExpectScreen(fake.screen, "no_interface.txt");
}

TEST_F(SpineScreen, LayoutWithoutTncs) {
  TNCOFF = true;  // ShownIntf stays 1, as without a configuration file
  DrawWithTraffic();
  ExpectScreen(fake.screen, "no_tnc.txt");
}

TEST_F(SpineScreen, FixedRowsAreEightyColumns) {
  EXPECT_EQ(TitleLine().size(), 80u);
  EXPECT_EQ(TitleLine().find("S R T A # L"), 59u);
  EXPECT_EQ(FunctionKeyLine().size(), 80u);
}

// The values land at their fixed columns over the static text; the log
// cursor and the current channel survive the refresh.
TEST_F(SpineScreen, RefreshStatusWritesValuesAtFixedColumns) {
  Attach(4);
  fake.clock.Set(1990, 3, 15, 9, 5, 0);
  PollingEnabled = true;
  HealthState = "FAILURE ";
  DrawScreen();
  LogLine("before");
  CurChan = 3;
  RefreshStatus();
  LogLine("after");
  std::string row = fake.screen.RowText(7);
  EXPECT_EQ(row.substr(1, 8), "FAILURE ");  // the trailing blank shows
  EXPECT_EQ(row.substr(19, 1), " ");        // call sign (none from this TNC)
  EXPECT_EQ(row.substr(41, 6), "      ");   // free buffers
  EXPECT_EQ(row.substr(53, 7), "     0 ");  // records in use
  EXPECT_EQ(row.substr(66, 2), "15");
  EXPECT_EQ(row.substr(75, 4), "0905");
  EXPECT_EQ(Readable(fake.screen.RowText(8)), "before");
  EXPECT_EQ(Readable(fake.screen.RowText(9)), "after");
  EXPECT_EQ(CurChan, 3);
  EXPECT_EQ(CurWindow, 0);
}

TEST_F(SpineScreen, StatusStandsStillWhilePollingIsPaused) {
  Attach(4);
  DrawScreen();
  std::string before = fake.screen.RowText(7);
  PollingEnabled = false;
  RefreshStatus();
  EXPECT_EQ(fake.screen.RowText(7), before);
}

// Each window keeps its own cursor while another one is current.
TEST_F(SpineScreen, WindowsKeepTheirCursors) {
  Attach(4);
  DrawScreen();
  LogLine("one");
  EnterInputWindow();
  fake.screen.Write("typed");
  InX = static_cast<int16_t>(fake.screen.WhereX());
  InY = static_cast<int16_t>(fake.screen.WhereY());
  EnterLogWindow();
  LogLine("two");
  EnterChanWindow();
  EXPECT_EQ(fake.screen.CursorRow(), 2);
  EXPECT_EQ(CurWindow, 1);
  EnterLogWindow();
  EnterInputWindow();
  fake.screen.Write("+");
  EnterLogWindow();
  EXPECT_EQ(Readable(fake.screen.RowText(8)), "one");
  EXPECT_EQ(Readable(fake.screen.RowText(9)), "two");
  EXPECT_EQ(Readable(fake.screen.RowText(24)), "typed+");
}

// With a TNC answering (interface A, four user channels).
class SpineScreenTnc : public TncTest {
 protected:
  std::string Row(int y) { return Readable(fake.screen.RowText(y)); }
};

TEST_F(SpineScreenTnc, ChannelRowsShowConnectionsAndLinkCounters) {
  const std::string call55(55, 'C');
  const std::string call60 = std::string(52, 'L') + "XYZ" + "TAIL!";
  tnc.Connect(2, "W1AW", false);
  tnc.Connect(3, call55, false);
  tnc.Connect(4, call60, false);
  DrawScreen();
  ShowChannels();  // learns the link states
  ShowChannels();
  EXPECT_EQ(Row(4).substr(0, 7), "2  W1AW");
  EXPECT_EQ(Row(5).substr(0, 3 + 55), "3  " + call55);
  EXPECT_EQ(Row(6).substr(0, 3 + 55), "4  " + call60.substr(0, 52) + "...");
  EXPECT_EQ(Row(6)[3 + 55], ' ');
  EXPECT_EQ(IntfTable[1].LinkState[2], 4);
  EXPECT_EQ(IntfTable[1].LinkState[1], 0);
  // The link counters under "S R T A # L", from column 60.
  EXPECT_EQ(Row(4).substr(59).back(), '4');
  EXPECT_EQ(CurChan, -1);
  EXPECT_EQ(CurWindow, 0);
}

TEST_F(SpineScreenTnc, StatusRowValuesFromTheTnc) {
  tnc.free_buffers = "123";
  fake.clock.Set(1990, 3, 5, 23, 59, 0);
  DrawScreen();
  RefreshStatus();
  std::string row = fake.screen.RowText(7);
  EXPECT_EQ(row.substr(19, 7), " VORN-1");
  EXPECT_EQ(row.substr(41, 6), "  123 ");  // two blanks before a 3-digit answer
  EXPECT_EQ(row.substr(66, 1), "5");
  EXPECT_EQ(row.substr(75, 4), "2359");
}

TEST_F(SpineScreenTnc, NoInterfaceShownQueriesNothing) {
  ShownIntf = 0;
  DrawScreen();
  ShowChannels();
  RefreshStatus();
  ShowModes();
  EXPECT_TRUE(tnc.frames.empty());
  EXPECT_EQ(fake.screen.RowText(2), std::string(79, BoxHoriz) + " ");
}

// Control characters in a TNC's answer are shown as blanks, so they cannot
// move the cursor out of the row.
TEST_F(SpineScreenTnc, ControlCharactersInAnswersStayInTheirRow) {
  tnc.Connect(1, "AB\r\nCD\bE", false);
  DrawScreen();
  ShowChannels();
  ShowChannels();
  EXPECT_EQ(Row(3).substr(0, 11), "1 >AB  CD E");  // the mode column writes over the blanks
  EXPECT_EQ(Row(4).substr(0, 59), std::string(59, ' '));
}

}  // namespace
}  // namespace vorn
