// Bringing a DED TNC into service: host mode, the welcome text, the
// autoexec commands, the number of connectable channels and the call sign.
#include <string>
#include <vector>

#include "core/globals.h"
#include "core/program.h"
#include "support/fake_tnc.h"
#include "support/tnc_fixture.h"

namespace vorn {
namespace {

class SpineDedBringUp : public TncTest {
 protected:
  SpineDedBringUp() {
    tnc.host_mode = false;  // just switched on
    IntfTable[1].MaxUsers = 10;
    IntfTable[1].Callsign.clear();
  }
  void BringUp() {
    BringUpInterface(1);
    // Channel 0 commands other than the polls, as the TNC received them.
    sent = tnc.CommandsBut(0);
  }
  std::vector<std::string> sent;
};

TEST_F(SpineDedBringUp, WelcomeTextAutoexecChannelsAndCallsign) {
  dir.Write("NET1.TNC", "M UISC ;monitor\r\n;T 50\r\n\r\nK\r\n");
  IntfTable[1].AutoexecFile = "NET1.TNC";
  tnc.callsign = "KB1XYZ-15LONG";
  BringUp();
  EXPECT_TRUE(tnc.host_mode);
  EXPECT_EQ(tnc.u_text, "VORN/Data Emergency Response Database V1.5 Online...\r\n>");
  // The autoexec lines between the welcome text and the channel count.
  std::vector<std::string> autoexec;
  bool after_u1 = false;
  for (const auto& c : sent) {
    if (c.rfind("U1 VORN/Data Emergency", 0) == 0) {
      after_u1 = true;
      continue;
    }
    if (c.rfind("Y", 0) == 0) break;
    if (after_u1) autoexec.push_back(c);
  }
  EXPECT_EQ(autoexec, (std::vector<std::string>{"M UISC ", "K"}));
  EXPECT_TRUE(HasLine("10 Connects available."));
  EXPECT_EQ(tnc.users, 10);
  EXPECT_EQ(IntfTable[1].Callsign, "KB1XYZ-15");  // the first nine characters
  EXPECT_TRUE(HasLine("VORN/Data callsign for this port is now KB1XYZ-15"));
  EXPECT_EQ(CurChan, -1);
}

// A TNC with fewer channels refuses the larger counts; each refusal asks
// again with one less.
TEST_F(SpineDedBringUp, RefusedChannelCountsStepDown) {
  tnc.channels = 8;
  BringUp();
  EXPECT_EQ(tnc.CountCommand("Y10"), 1);
  EXPECT_EQ(tnc.CountCommand("Y9"), 1);
  EXPECT_EQ(tnc.CountCommand("Y8"), 1);
  EXPECT_EQ(IntfTable[1].MaxUsers, 8);
  EXPECT_TRUE(HasLine("8 Connects available."));
}

// A TNC that refuses every count is asked at most ten times and keeps one
// channel.
TEST_F(SpineDedBringUp, ChannelCountStepIsBounded) {
  tnc.channels = 0;
  BringUp();
  int asked = 0;
  for (const auto& c : sent)
    if (c.rfind("Y", 0) == 0) ++asked;
  EXPECT_EQ(asked, 10);
  EXPECT_EQ(IntfTable[1].MaxUsers, 1);
  EXPECT_TRUE(HasLine("1 Connects available."));

  IntfTable[1].MaxUsers = 3;
  tnc.frames.clear();
  tnc.commands.clear();
  BringUp();
  EXPECT_EQ(tnc.CountCommand("Y3") + tnc.CountCommand("Y2") + tnc.CountCommand("Y1"), 3);
  EXPECT_EQ(IntfTable[1].MaxUsers, 1);
}

// A packet switch is not asked for channels or a call sign, and gets no
// welcome text.
TEST(SpineSwitchBringUp, NoWelcomeChannelsOrCallsign) {
  TempDir dir;
  FakePlatform fake;
  ApplyDefaults();
  FakeTnc tnc;
  tnc.AttachStreams(fake.streams, BpqVector);
  IntfCount = 1;
  IntfTable[1].Kind = KindBPQ;
  TNCOFF = false;
  BringUpInterface(1);
  EXPECT_EQ(IntfTable[1].Callsign, "SWITCH");
  for (const auto& f : tnc.frames) {
    EXPECT_NE(f.data.rfind("U1", 0), 0u) << f.data;
    EXPECT_NE(f.data.rfind("Y", 0), 0u) << f.data;
    EXPECT_NE(f.data, "I");
  }
  bool found = false;
  for (const auto& l : fake.sink.lines) found |= l == "VORN/Data callsign for this port is now SWITCH";
  EXPECT_TRUE(found);
  for (const auto& l : fake.sink.lines) EXPECT_EQ(l.find("Connects available."), std::string::npos);
}

}  // namespace
}  // namespace vorn
