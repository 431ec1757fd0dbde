// Polling of an interface, the prompt rule, recovery and reset.
#include "links/polling.h"

#include <string>

#include "support/tnc_fixture.h"

namespace vorn {
namespace {

// Each test drives the fake TNC `tnc` and the fakes in `fake` through the program's globals; the
// constructor changes only the shown interface.
class PollingTest : public TncTest {
 protected:
  // The interface is not shown: the lit channel numbers belong to the
  // console's tests.
  PollingTest() { ShownIntf = 0; }
};

TEST_F(PollingTest, VisitsChannelZeroToMaxUsersInOrder) {
  IntfTable[1].MaxUsers = 3;
  PollInterface();
  std::vector<int> polled;
  for (const FakeTnc::Frame& f : tnc.frames) polled.push_back(f.channel);
  // MaxUsers 3 gives four frames: channel 0 is polled before the user channels 1 to 3, one frame
  // each when nothing answers.
  EXPECT_EQ(polled, (std::vector<int>{0, 1, 2, 3}));
  // CurChan is left on the last channel polled, not reset after the pass.
  EXPECT_EQ(CurChan, 3);
  EXPECT_FALSE(PassActivity);  // nothing came
}

TEST_F(PollingTest, PromptFollowsUserLinesOnDatabaseChannelsOnly) {
  struct Case {
    AccessMode mode;
    bool prompt;
  };
  // Full and read-only channels get the prompt after a user line; both chat modes get none.
  const Case cases[] = {{ModeFull, true}, {ModeChat, false}, {ModeChatOnly, false}, {ModeReadOnly, true}};
  tnc.Connect(2, "Q1XYZ");
  PollInterface();  // fetches the connect
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    IntfTable[1].ChanMode[2] = c.mode;
    // Clears what earlier passes sent to channel 2, so the check below sees only this pass's
    // output.
    TakeInfo(2);
    tnc.UserSends(2, ";a comment causes no reply");
    // Cleared so that the check below proves this pass itself saw the user line, not the earlier
    // connect.
    PassActivity = false;
    PollInterface();
    EXPECT_EQ(TakeInfo(2), c.prompt ? "\r>" : "");
    EXPECT_TRUE(PassActivity);
    // The pending prompt is consumed within the pass whether or not it was sent.
    EXPECT_FALSE(PromptPending);
  }
}

TEST_F(PollingTest, EachPollFetchesOneItem) {
  tnc.Connect(1, "Q1XYZ");
  tnc.UserSends(1, "ONE");
  tnc.UserSends(1, "TWO");
  PollInterface();
  // Three items wait: the connect and two lines. The first pass takes only the connect, and two
  // more passes take one line each.
  EXPECT_EQ(tnc.Pending(1), 2u);
  PollInterface();
  PollInterface();
  EXPECT_EQ(tnc.Pending(1), 0u);
}

TEST_F(PollingTest, LinkStatusIsLoggedAndShown) {
  tnc.Connect(2, "Q1XYZ");
  PollInterface();
  EXPECT_TRUE(HasLine("Link status: (2) CONNECTED to Q1XYZ"));
  EXPECT_TRUE(PassActivity);
  EXPECT_TRUE(TakeInfo(2).empty());  // no prompt after a link status
}

TEST_F(PollingTest, TimeOutRecoversThenResets) {
  IntfTable[1].MaxUsers = 1;
  tnc.silent = 1;
  PollInterface();
  // The recovery, the illegal code and the reset are the least expected. Other lines may lie
  // between the first line and the last pair, so the pair is searched for.
  ASSERT_GE(Lines().size(), 3u);
  EXPECT_EQ(Lines().front(), "TNC recover: TNCIOMB:  Timeout waiting for TNC.");
  auto illegal = std::find(Lines().begin(), Lines().end(), "Error:  Illegal rc from TNC.  Was 15");
  ASSERT_NE(illegal, Lines().end());
  ASSERT_NE(illegal + 1, Lines().end());
  EXPECT_EQ(*(illegal + 1), "TNC reset:   Applying hardware reset to TNC.");
  // The reset line is set and then cleared, and two delays of 500 are taken.
  EXPECT_EQ(fake.reset.changes, (std::vector<bool>{true, false}));
  EXPECT_EQ(fake.clock.delays, (std::vector<int>{500, 500}));
  // The next channel is polled as usual afterwards.
  EXPECT_EQ(tnc.frames.back().data, "G");
  // With MaxUsers 1 the pass covers channels 0 and 1. The failed first exchange does not end it,
  // so channel 1 still gets its usual G.
  EXPECT_EQ(tnc.frames.back().channel, 1);
}

TEST_F(PollingTest, RecoveryRestartsTheBackupCountAndDisarms) {
  RecoverBackupArmed = true;
  // Any nonzero count would do; recovery must bring it back to 0.
  EntriesSinceBackup = 7;
  CurChan = 1;
  tncrecover("TNCIOMB:  Timeout waiting for TNC.");
  EXPECT_FALSE(RecoverBackupArmed);
  EXPECT_EQ(EntriesSinceBackup, 0);
}

TEST_F(PollingTest, RecoveryFromTheChannelWindowReturnsThere) {
  CurWindow = 1;
  // This is the cursor in the channel window, which recovery keeps in ChanX and ChanY so the
  // window can be returned to.
  fake.screen.GotoXY(17, 3);
  tncrecover("TNCIOMB:  Timeout waiting for TNC.");
  EXPECT_EQ(ChanX, 17);
  EXPECT_EQ(ChanY, 3);
  EXPECT_EQ(Lines().front(), "TNC recover: TNCIOMB:  Timeout waiting for TNC.");
}

TEST_F(PollingTest, RecoveryByKind) {
  IntfTable[1].Kind = KindTTY;
  tncrecover("why");
  // A TTY interface only logs, and its second line says nothing is done.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"TNC recover: why", "tncrecover for TTY TNC: NOP"}));

  ClearLines();
  TNCOFF = true;
  tncrecover("why");
  // With TNCOFF set, even the first line is not written.
  EXPECT_TRUE(Lines().empty());
}

TEST_F(PollingTest, ResetWithoutTncsOnlyComplains) {
  TNCOFF = true;
  tncreset();
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Error: tncreset called w/TNCOFF!"}));
  // No change is made to the reset line.
  EXPECT_TRUE(fake.reset.changes.empty());
}

TEST_F(PollingTest, StopRequestEndsThePassAndCutsRecoveryShort) {
  fake.process.stop = true;
  PollInterface();
  // A stop request ends the pass before any channel is polled.
  EXPECT_TRUE(tnc.frames.empty());

  RecoverBackupArmed = true;
  tncrecover("TNCIOMB:  Timeout waiting for TNC.");
  // Even with the backup armed, a stop makes recovery write only its first line, with no probe
  // frames and no tones.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"TNC recover: TNCIOMB:  Timeout waiting for TNC."}));
  EXPECT_TRUE(tnc.frames.empty());  // no probes
  EXPECT_TRUE(fake.speaker.tones.empty());
}

}  // namespace
}  // namespace vorn
