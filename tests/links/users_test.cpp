// USERS, TELL and the call sign of the person on a channel.
#include "commands/users.h"

#include <string>

#include "commands/reply.h"
#include "support/tnc_fixture.h"

namespace vorn {
namespace {

// With the clock fixed at 18:00, TELL lines carry the time "1800". MaxUsers 3 gives interface 1
// channels 1 to 3, which USERS and the broadcasts walk.
class UsersTellTest : public TncTest {
 protected:
  UsersTellTest() {
    fake.clock.Set(1990, 3, 15, 18, 0, 0);
    IntfTable[1].MaxUsers = 3;
  }
  // Runs a line as the user on `chan` would, with the poll's flush after it.
  bool From(int16_t chan, const std::string& line) {
    // UsersTell acts for the current channel, so CurChan is set first. FlushReply sends any queued
    // reply so TakeInfo can see it.
    CurChan = chan;
    bool handled = UsersTell(line);
    FlushReply();
    return handled;
  }
};

// CurChan -1 is the sysop and needs no TNC frame. For a linked channel, a call without an SSID
// gets "-0" and a "via" path is dropped.
TEST_F(UsersTellTest, ChannelCallAsksTheTnc) {
  CurChan = -1;
  EXPECT_EQ(ChannelCall(), "SYSOP");
  EXPECT_TRUE(tnc.frames.empty());

  struct Case {
    const char* reported;
    const char* call;
  };
  const Case cases[] = {{"Q2ABC-5", "Q2ABC-5"}, {"Q2ABC", "Q2ABC-0"}, {"Q2ABC via Q9DIG", "Q2ABC-0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reported);
    tnc.Connect(1, c.reported);
    CurChan = 1;
    EXPECT_EQ(ChannelCall(), c.call);
    EXPECT_EQ(TncResult, 1);
  }
  CurChan = 2;  // no link: the "L" answer ends in " 0", and "C" is not asked
  std::size_t before = tnc.frames.size();
  EXPECT_EQ(ChannelCall(), "");
  EXPECT_EQ(tnc.frames.size(), before + 1);
}

// The expected text shows each channel adding a space and its call (nothing when unlinked), then
// one more space ends the line. Channel 2 of three gives "  Q1XYZ-0  ", and a final "\r" closes
// the reply.
TEST_F(UsersTellTest, UsersListsEveryChannel) {
  tnc.Connect(2, "Q1XYZ");
  for (const char* word : {"USERS", "users", "U", "u"}) {
    SCOPED_TRACE(word);
    TakeInfo(2);
    EXPECT_TRUE(From(2, word));
    EXPECT_EQ(TakeInfo(2), "Users at VORN-1 (NET1):  Q1XYZ-0  \r\r");
    EXPECT_TRUE(HasLine("Q1XYZ-0 issued USERS command."));
  }
  // Near misses are not this command: UsersTell returns false and leaves CurChan and CurIntf as
  // they were.
  for (const char* word : {"USERSX", "UX", "USER", "TELLX", "TX"}) {
    EXPECT_FALSE(From(2, word)) << word;
  }
  EXPECT_EQ(CurChan, 2);
  EXPECT_EQ(CurIntf, 1);
}

// A second interface gets its own fake TNC on serial port 1 and two channels. USERS lists both
// interfaces, one line each, then restores CurIntf and CurChan.
TEST_F(UsersTellTest, UsersCoversEveryInterface) {
  IntfCount = 2;
  IntfTable[2] = IntfTable[1];
  IntfTable[2].Name = "NET2";
  IntfTable[2].Port = 2;
  IntfTable[2].MaxUsers = 2;
  IntfTable[2].Callsign = "VORN-2";
  FakeTnc second(10);
  second.AttachSerial(fake.serial, 1);
  second.Connect(1, "Q3DEF-1");
  tnc.Connect(3, "Q1XYZ");
  EXPECT_TRUE(From(3, "USERS"));
  EXPECT_EQ(TakeInfo(3),
            "Users at VORN-1 (NET1):   Q1XYZ-0 \r"
            "Users at VORN-2 (NET2): Q3DEF-1  \r\r");
  EXPECT_EQ(CurIntf, 1);
  EXPECT_EQ(CurChan, 3);
}

// Each spelling with no target and no text is answered with the usage line.
TEST_F(UsersTellTest, TellUsage) {
  for (const char* line : {"TELL", "T", "tell"}) {
    SCOPED_TRACE(line);
    TakeInfo(1);
    tnc.Connect(1, "Q1XYZ");
    EXPECT_TRUE(From(1, line));
    EXPECT_EQ(TakeInfo(1), "Usage is:  \"tell <callsign> <msg>\" or \"tell * <msg>\".\r");
  }
}

// "*" sends a "QST:" line with the time and the sender's call to every linked channel, the
// sender's own included, and logs it. Unlinked channel 2 and channel 0 get nothing.
TEST_F(UsersTellTest, BroadcastReachesEveryConnectedChannelIncludingTheSender) {
  tnc.Connect(1, "Q2ABC-5");
  tnc.Connect(3, "Q1XYZ");
  EXPECT_TRUE(From(3, "TELL * HELLO"));
  const std::string qst = "QST:1800 Q1XYZ-0> HELLO";
  EXPECT_TRUE(HasLine(qst));
  EXPECT_EQ(TakeInfo(1), qst + "\r");
  EXPECT_EQ(TakeInfo(3), qst + "\r");
  EXPECT_EQ(TakeInfo(2), "");
  EXPECT_EQ(TakeInfo(0), "");
}

// From the sysop, every linked channel also gets an empty line and a "\r>" prompt, and
// PromptPending ends cleared.
TEST_F(UsersTellTest, SysopBroadcastEndsWithThePrompt) {
  tnc.Connect(1, "Q2ABC-5");
  tnc.Connect(2, "Q1XYZ");
  CurChan = -1;
  EXPECT_TRUE(UsersTell("TELL * TEST"));
  EXPECT_TRUE(HasLine("TELL * TEST"));  // the sysop's own line is shown
  EXPECT_EQ(TakeInfo(1), "QST:1800 SYSOP> TEST\r\r>");
  EXPECT_EQ(TakeInfo(2), "QST:1800 SYSOP> TEST\r\r>");
  EXPECT_EQ(TakeInfo(3), "");
  EXPECT_EQ(TakeInfo(0), "");
  EXPECT_EQ(CurChan, -1);
  EXPECT_FALSE(PromptPending);
}

// "q2ab" upper-cased is a substring of both Q2ABC-5 and Q2ABD, so both get the line, but the
// sender does not.
TEST_F(UsersTellTest, TellOneUser) {
  tnc.Connect(1, "Q2ABC-5");
  tnc.Connect(2, "Q1XYZ");
  tnc.Connect(3, "Q2ABD");

  // The target is a substring of the call sign, upper-cased; the text keeps its case.
  EXPECT_TRUE(From(2, "tell q2ab hi there"));
  EXPECT_EQ(TakeInfo(1), "1800 Q1XYZ-0> hi there\r");
  EXPECT_EQ(TakeInfo(3), "1800 Q1XYZ-0> hi there\r");
  EXPECT_EQ(TakeInfo(2), "");

  // To the sysop: logged only.
  ClearLines();
  EXPECT_TRUE(From(2, "TELL SYSOP need water"));
  EXPECT_TRUE(HasLine("1800 Q1XYZ-0> need water"));
  EXPECT_EQ(TakeInfo(1) + TakeInfo(2) + TakeInfo(3), "");

  // The TNC's own call sign also reaches the sysop.
  ClearLines();
  EXPECT_TRUE(From(2, "T VORN hello"));
  EXPECT_TRUE(HasLine("1800 Q1XYZ-0> hello"));

  // Nobody.
  EXPECT_TRUE(From(2, "TELL Q7NONE hello"));
  EXPECT_EQ(TakeInfo(2), "Q7NONE not logged on.\r");
}

// A reply queued before TELL stays queued: the target's line goes out at once, and the earlier
// text reaches the sender only at the flush.
TEST_F(UsersTellTest, TellKeepsTheSendersQueuedReply) {
  tnc.Connect(1, "Q2ABC-5");
  tnc.Connect(2, "Q1XYZ");
  CurChan = 2;
  Reply("EARLIER TEXT");
  EXPECT_TRUE(UsersTell("TELL Q2ABC hi"));
  EXPECT_EQ(TakeInfo(1), "1800 Q1XYZ-0> hi\r");
  FlushReply();
  EXPECT_EQ(TakeInfo(2), "EARLIER TEXT\r");
}

// With TNCOFF both commands still return true but only log their notice; the two notices differ in
// "TNCs" versus "TNC".
TEST_F(UsersTellTest, WithoutTncs) {
  TNCOFF = true;
  CurChan = -1;
  EXPECT_TRUE(UsersTell("USERS"));
  EXPECT_TRUE(UsersTell("TELL * HI"));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Command not available, no TNCs defined.",
                                               "Command not available, no TNC defined."}));
}

}  // namespace
}  // namespace vorn
