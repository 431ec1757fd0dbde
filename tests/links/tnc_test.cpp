// Host-mode transactions: dispatch by kind, every response code, TNC
// commands and unproto text.
#include "links/tnc.h"

#include <string>

#include "support/tnc_fixture.h"

namespace vorn {
namespace {

using TncResponseTest = TncTest;

// Each case hands one result code and its text to HandleTncResponse and compares the log lines it
// adds: code 0 adds nothing, a 6 that arrives without a 5 before it is reported as an error, and
// codes 9 and 15 count as illegal.
TEST_F(TncResponseTest, EveryResultCodeIsShownOrActedOn) {
  struct Case {
    int16_t result;
    const char* text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {0, "ignored", {}},
      {1, "", {"TNC Msg: "}},
      {1, "VORN-1", {"TNC Msg: VORN-1"}},
      {2, "INVALID COMMAND", {"TNC Error: INVALID COMMAND"}},
      {4, "fm Q1XYZ to QST ctl UI^", {"Monitor: fm Q1XYZ to QST ctl UI^"}},
      {6, "data", {"Error:  Received monitor data(6) without header(5)."}},
      {9, "", {"Error:  Illegal rc from TNC.  Was 9"}},
      {15, "", {"Error:  Illegal rc from TNC.  Was 15"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    // The lines are cleared and the channel set again for every case, so Lines() holds only this
    // case's output and each case starts from the same channel.
    ClearLines();
    CurChan = 1;
    Text t = c.text;
    HandleTncResponse(c.result, t);
    EXPECT_EQ(Lines(), c.lines);
  }
  EXPECT_TRUE(tnc.frames.empty());  // none of these asks the TNC anything
}

// A code 5 header makes HandleTncResponse send a "G" to fetch its data. A queued 6 answer is shown
// as a second line; a queued 4 gives the error line instead. Two headers cost exactly two "G"
// commands.
TEST_F(TncResponseTest, MonitorHeaderFetchesItsData) {
  CurChan = 0;
  tnc.Queue(0, 6, "HELLO ALL");
  Text header = "fm Q1XYZ to QST ctl UI^ pid F0";
  HandleTncResponse(5, header);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"fm Q1XYZ to QST ctl UI^ pid F0", "HELLO ALL"}));

  ClearLines();
  tnc.Queue(0, 4, "another header");
  header = "fm Q2ABC to QST";
  HandleTncResponse(5, header);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"fm Q2ABC to QST",
                                               "Error in monitor data.  TNC rc after 5 is not 6."}));
  EXPECT_EQ(tnc.CountCommand("G"), 2);
}

// The row of the screen where `needle` starts at column `col`, or 0.
int RowWith(const Screen& s, const std::string& needle, std::size_t col = 4) {
  // Rows are counted from 1. A find result of col - 1 means the needle starts at the 1-based
  // column col, so with the default of 4 only a match at index 3 counts.
  for (int y = 1; y <= Screen::kRows; ++y)
    if (s.RowText(y).find(needle) == col - 1) return y;
  return 0;
}

// The first status comes while ShownIntf is 2, so it only reaches the log and no screen row
// carries it.
TEST_F(TncResponseTest, LinkStatusGoesToTheChannelWindowOfTheShownInterface) {
  // On an interface that is not shown, only the log line.
  ShownIntf = 2;
  CurChan = 1;
  Text status = "(1) DISCONNECTED fm Q9ZZZ";
  HandleTncResponse(3, status);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Link status: (1) DISCONNECTED fm Q9ZZZ"}));
  EXPECT_EQ(RowWith(fake.screen, "(1) DISCONNECTED"), 0);

  ShownIntf = 1;
  CurChan = 3;
  status = "(3) CONNECTED to Q1XYZ";
  HandleTncResponse(3, status);
  EXPECT_TRUE(HasLine("Link status: (3) CONNECTED to Q1XYZ"));
  // The needle is padded so the test also checks the field's width: 22 characters of status plus
  // 33 spaces fill 55 columns.
  int row = RowWith(fake.screen, "(3) CONNECTED to Q1XYZ" + std::string(33, ' '));
  EXPECT_GT(row, 0);
  EXPECT_TRUE(tnc.packets.empty());  // a DED TNC greets by itself

  // A 60-character status does not fit those 55 columns, so it is cut to 52 characters followed by
  // "...", again 55 in all.
  std::string longer(60, 'L');
  status = longer;
  HandleTncResponse(3, status);
  EXPECT_GT(RowWith(fake.screen, std::string(52, 'L') + "..."), 0);
}

// tncio returns the result code and fills the response. On a KindTTY interface it returns 0 with
// an empty response and sends no frame. With TNCOFF set it logs an error and sends nothing.
TEST_F(TncResponseTest, DispatchByKind) {
  Text response = "stale";
  CurChan = 0;
  EXPECT_EQ(tncio(CmdKind, "I", response), 1);
  EXPECT_EQ(response.str(), "VORN-1");

  IntfTable[1].Kind = KindTTY;  // nothing is exchanged on a plain terminal TNC
  EXPECT_EQ(tncio(CmdKind, "I", response), 0);
  EXPECT_TRUE(response.empty());
  EXPECT_EQ(tnc.frames.size(), 1u);

  IntfTable[1].Kind = KindDED;
  TNCOFF = true;
  response = "stale";
  EXPECT_EQ(tncio(CmdKind, "I", response), 0);
  EXPECT_TRUE(HasLine("Error: tncio called w/TNCOFF!"));
  EXPECT_EQ(tnc.frames.size(), 1u);
}

// SendTncCommand logs the command and sends it as kind 1 on channel 0. It shows the answer, keeps
// the code in TncResult, and puts CurChan back to 3.
TEST_F(TncResponseTest, SendTncCommandGoesToChannelZeroAndRestoresTheChannel) {
  CurChan = 3;
  SendTncCommand("I");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Sending TNC cmd: I", "TNC Msg: VORN-1"}));
  EXPECT_EQ(CurChan, 3);
  EXPECT_EQ(TncResult, 1);
  ASSERT_EQ(tnc.frames.size(), 1u);
  EXPECT_EQ(tnc.frames[0].channel, 0);
  EXPECT_EQ(tnc.frames[0].kind, 1);
}

// CurChan -1 is kept through the call. The text goes as one packet on channel 0 and TncResult ends
// at 0.
TEST_F(TncResponseTest, SendUnprotoIsInformationOnChannelZero) {
  CurChan = -1;
  SendUnproto("NET CONTROL HERE");
  EXPECT_TRUE(HasLine("Sendunproto on interface NET1: NET CONTROL HERE"));
  EXPECT_EQ(tnc.packets[0], (std::vector<std::string>{"NET CONTROL HERE"}));
  EXPECT_EQ(CurChan, -1);
  EXPECT_EQ(TncResult, 0);
}

// A raw code of 12 from the serial TNC comes back as 10 and leaves the reset line alone. A silent
// TNC yields 15, which raises the reset line and then lowers it, and logs the reset.
TEST_F(TncResponseTest, ResultAboveTenResetsTheTnc) {
  CurChan = 1;
  tnc.raw_answers.push_back(FakeTnc::Answer(1, 12, "garbage"));
  EXPECT_EQ(TncExchange(CmdKind, "G"), 10);  // a serial TNC's bad code maps to 10: no reset
  EXPECT_TRUE(fake.reset.changes.empty());

  tnc.silent = 1;  // a time-out is 15
  EXPECT_EQ(TncExchange(CmdKind, "G"), 15);
  EXPECT_EQ(fake.reset.changes, (std::vector<bool>{true, false}));
  EXPECT_TRUE(HasLine("TNC reset:   Applying hardware reset to TNC."));
}

}  // namespace
}  // namespace vorn
