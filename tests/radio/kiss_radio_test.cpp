// The server's own AX.25 link layer against one that nobody here wrote:
// the server runs on modem A's KISS port, a radio user is an AGW client of
// modem B (whose link layer is the modem's own).  The user connects, is
// greeted, enters a record, searches, asks for the status and says BYE:
// over AX.25 2.2, with modem B held to 2.0 for the server's call, and on
// an air that loses one transmission in five.  Every line arrives once.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/agw_station.h"
#include "support/e2e_harness.h"
#include "support/fixture.h"
#include "support/radio_lab.h"

namespace vorn::radio {
namespace {

struct Variant {
  const char* name;
  std::string modem_config;  // lines for both modems
  double loss;
  const char* version;  // as the server logs the link
};

class KissRadioTest : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    std::string why;
    if (!RadioLab::Available(&why)) GTEST_SKIP() << why;
  }
};

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

TEST_P(KissRadioTest, AUserBehindAnotherLinkLayerIsServed) {
  const Variant& v = GetParam();
  LabOptions o;
  o.loss = v.loss;
  o.extra_config = v.modem_config;
  o.max_seconds = 400;
  RadioLab lab(o);
  ASSERT_TRUE(lab.ready()) << lab.error();

  TempDir dir;
  dir.Write("VORNDATA.CFG", "ATTACH AIR TYPE=KISS HOST=127.0.0.1:" + std::to_string(lab.kiss_port(0)) +
                                " CALL=Q0SRV USERS=3\n");
  e2e::Child server({e2e::BinaryDir() + "/vorndata", "--batch"}, dir.path());
  const int kSlow = 60000;  // a reply of a few frames with the air losing some
  ASSERT_TRUE(
      server.WaitFor("KISS AIR: TNC at 127.0.0.1:" + std::to_string(lab.kiss_port(0)) + " open", kSlow))
      << server.output() << lab.Logs();

  AgwStation user(lab.agw_port(1), "N0BBB", "user");
  auto why = [&] { return user.Transcript() + "\n===== server\n" + server.output() + lab.Logs(); };
  ASSERT_TRUE(user.Open()) << why();
  ASSERT_TRUE(user.Connect("Q0SRV", kSlow)) << why();
  ASSERT_TRUE(user.WaitFor("Database V1.5 Online...\r", kSlow)) << why();
  EXPECT_TRUE(server.WaitFor(std::string("N0BBB connected (AX.25 ") + v.version + ") on channel 1", kSlow))
      << why();
  ASSERT_TRUE(user.WaitFor(">", kSlow)) << why();

  user.SendLine("smith,john,denver,ok,all well");
  ASSERT_TRUE(user.WaitFor("data input accepted, #1.", kSlow)) << why();
  ASSERT_TRUE(user.WaitFor(">", kSlow)) << why();
  user.SendLine("/1,SMITH");
  ASSERT_TRUE(user.WaitFor("1 hits.", kSlow)) << why();
  ASSERT_TRUE(user.WaitFor(">", kSlow)) << why();
  user.SendLine("STATUS");
  ASSERT_TRUE(user.WaitFor("Entire DB has 1 records.", kSlow)) << why();
  ASSERT_TRUE(user.WaitFor(">", kSlow)) << why();
  user.SendLine("BYE");
  ASSERT_TRUE(user.WaitDisconnected(kSlow)) << why();
  EXPECT_TRUE(server.WaitFor("N0BBB-0 logging off channel A1", kSlow)) << why();

  // No line lost or doubled: each reply once, in order.
  const std::string& got = user.received();
  EXPECT_EQ(Count(got, "Online..."), 1) << why();
  EXPECT_EQ(Count(got, "data input accepted, #1."), 1) << why();
  EXPECT_EQ(Count(got, "SMITH,JOHN,DENVER,OK,<N0BBB-0> ALL WELL"), 1) << why();
  EXPECT_EQ(Count(got, "Entire DB has 1 records."), 1) << why();
  EXPECT_LT(got.find("Online..."), got.find("data input accepted"));
  EXPECT_LT(got.find("data input accepted"), got.find("ALL WELL"));
  EXPECT_LT(got.find("ALL WELL"), got.find("Entire DB has"));

  // The same user again at once: a new link, greeted again, and a reply.
  // On the lossy air the server may still be ending the old link (its DISC
  // was answered, the answer lost): a connect meanwhile gets DM, as AX.25
  // says, and the user tries again, as a user would.
  bool again = false;
  for (int attempt = 0; attempt < 3 && !again; ++attempt) again = user.Connect("Q0SRV", kSlow);
  ASSERT_TRUE(again) << why();
  ASSERT_TRUE(user.WaitFor("Database V1.5 Online...\r", kSlow)) << why();
  ASSERT_TRUE(user.WaitFor(">", kSlow)) << why();
  user.SendLine("/1,SMITH");
  ASSERT_TRUE(user.WaitFor("1 hits.", kSlow)) << why();
  ASSERT_TRUE(user.Disconnect(kSlow)) << why();

  // The lossy air did lose transmissions (and the link layers made up for them).
  if (v.loss > 0) {
    EXPECT_GE(Count(lab.Log("air.log"), "TX start (lost)"), 2) << lab.Logs();
  }

  server.CloseInput();
  EXPECT_EQ(server.Wait(e2e::kLong), 0) << server.output();
}

INSTANTIATE_TEST_SUITE_P(Air, KissRadioTest,
                         ::testing::Values(Variant{"V22", "", 0, "2.2"},
                                           Variant{"V20", "V20 Q0SRV", 0, "2.0"},
                                           Variant{"Loss20", "", 0.2, "2.2"}),
                         [](const ::testing::TestParamInfo<Variant>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
}  // namespace vorn::radio
