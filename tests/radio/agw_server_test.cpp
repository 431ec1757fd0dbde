// The server as a process with an AGW interface on the first modem of the
// radio lab; a radio user is an AGW client of the second modem and reaches
// the server over the air: a whole session from connect to BYE.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "support/agw_station.h"
#include "support/e2e_harness.h"
#include "support/radio_lab.h"

namespace vorn::radio {
namespace {

using e2e::Child;

class AgwServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!RadioLab::Available(&why)) GTEST_SKIP() << why;
  }
};

TEST_F(AgwServerTest, ARadioUserOverTheAirFromConnectToBye) {
  RadioLab lab;
  ASSERT_TRUE(lab.ready()) << lab.error();
  TempDir dir;
  dir.Write("VORNDATA.CFG", "ATTACH AIR TYPE=AGW HOST=127.0.0.1:" + std::to_string(lab.agw_port(0)) +
                                " CALL=Q0SRV USERS=2\n");
  Child server({e2e::BinaryDir() + "/vorndata", "--batch"}, dir.path());
  ASSERT_TRUE(server.WaitFor("Q0SRV registered at the modem", e2e::kLong)) << server.output() << lab.Logs();

  AgwStation user(lab.agw_port(1), "N0BBB", "user");
  ASSERT_TRUE(user.Open()) << user.Transcript() << lab.Logs();
  auto why = [&] { return user.Transcript() + "\n" + server.output() + lab.Logs(); };
  // Each exchange is a few frames at 1200 baud, each about a quarter of a
  // second on the air with the fast channel settings.
  constexpr int kAir = 30000;
  // The prompt: ">" at the start of a line, the last thing received.
  auto prompt = [&] {
    return user.Await(
        [&] {
          const std::string& r = user.received();
          return r.ends_with("\r>") || r.ends_with("\n>");
        },
        kAir);
  };
  auto ask = [&](const std::string& line, const std::string& answer) {
    user.SendLine(line);
    EXPECT_TRUE(user.WaitFor(answer, kAir)) << line << "\n" << why();
    EXPECT_TRUE(prompt()) << line << "\n" << why();
  };

  ASSERT_TRUE(user.Connect("Q0SRV", kAir)) << why();
  ASSERT_TRUE(user.WaitFor("VORN/Data Emergency Response Database V1.5 Online...", kAir)) << why();
  ASSERT_TRUE(prompt()) << why();
  EXPECT_TRUE(server.WaitFor("Link status: (1) CONNECTED to N0BBB", e2e::kShort)) << server.output();

  ask("smith,john,school,ok,arrived with 4 people", "data input accepted, #1.");
  ask("jones,mary,firehall,injured,needs transport", "data input accepted, #2.");
  ask("/1,SMITH", "SMITH,JOHN,SCHOOL,OK");
  ask("$3", "FIREHALL");
  user.SendLine("TELL SYSOP two entries made");
  EXPECT_TRUE(server.WaitFor("N0BBB-0> two entries made", kAir)) << why();
  EXPECT_TRUE(prompt()) << why();
  user.SendLine("BYE");
  EXPECT_TRUE(user.WaitDisconnected(kAir)) << why();
  EXPECT_TRUE(server.WaitFor("N0BBB-0 logging off channel A1", e2e::kShort)) << server.output();
  EXPECT_TRUE(server.WaitFor("Link status: (1) DISCONNECTED fm N0BBB", e2e::kShort)) << server.output();

  // The entries are in the store: the sysop lists them.
  server.Write("L 1,2\n");
  EXPECT_TRUE(server.WaitFor("SMITH,JOHN,SCHOOL,OK,<N0BBB-0> ARRIVED WITH 4 PEOPLE", e2e::kShort))
      << server.output();
  EXPECT_TRUE(server.WaitFor("JONES,MARY,FIREHALL,INJURED,<N0BBB-0> NEEDS TRANSPORT", e2e::kShort))
      << server.output();
  server.CloseInput();  // Ctrl-F3
  EXPECT_EQ(server.Wait(e2e::kLong), 0) << server.output();
  std::printf("AGW session over the air (fast settings): %.1f s from the station's open to its BYE\n",
              user.Seconds());
}

}  // namespace
}  // namespace vorn::radio
