// The station over its links: which frames it takes, the reversed
// digipeater path, the cap on links, the callbacks (and calls back into the
// station from them), UI frames.
#include "ax25/station.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn::ax25 {
namespace {

Callsign Call(const char* text) {
  Callsign c;
  EXPECT_TRUE(Callsign::Parse(text, &c)) << text;
  return c;
}

class Host : public StationHost {
 public:
  void Transmit(std::string_view bytes) override { out.emplace_back(bytes); }
  bool Accept(const Callsign& remote, const Callsign&) override {
    asked.push_back(remote.Text());
    return accept;
  }
  void LinkUp(int id, const Callsign& remote, const Callsign& local) override {
    log.push_back("up " + std::to_string(id) + " " + remote.Text() + ">" + local.Text());
    if (greet && station) station->Send(id, "Welcome\r", now);
  }
  void LinkData(int id, std::string_view bytes) override {
    log.push_back("data " + std::to_string(id) + " " + std::string(bytes));
    if (hang_up_on == bytes && station) station->Disconnect(id, now);
  }
  void LinkDown(int id, DownReason r) override {
    log.push_back("down " + std::to_string(id) + " " + DownReasonName(r));
  }
  void Log(std::string_view line) override { lines.emplace_back(line); }
  void Heard(const Frame& f) override { heard.push_back(Describe(f)); }

  // The frames transmitted since the last call, decoded.
  std::vector<Frame> Sent(int modulo = 8) {
    std::vector<Frame> r;
    for (const std::string& b : out) {
      Frame f;
      EXPECT_TRUE(DecodeFrame(b, modulo, &f));
      r.push_back(f);
    }
    out.clear();
    return r;
  }

  Station* station = nullptr;
  Millis now = 0;
  bool accept = true;
  bool greet = false;
  std::string hang_up_on;
  std::vector<std::string> out, asked, log, lines, heard;
};

Frame From(const char* src, const char* dest, FrameType type, bool command = true, bool pf = true) {
  Frame f;
  f.src = Call(src);
  f.dest = Call(dest);
  f.type = type;
  f.command = command;
  f.pf = pf;
  return f;
}

class StationTest : public ::testing::Test {
 protected:
  StationTest() : station(host, Config()) { host.station = &station; }
  static StationConfig Config() {
    StationConfig c;
    c.calls = {Call("VORN-1"), Call("VORN-2")};
    c.max_links = 2;
    c.params.t2 = 0;
    c.params.air_baud = 0;
    return c;
  }
  void Hear(const Frame& f, int modulo = 8) { station.Receive(EncodeFrame(f, modulo), host.now); }

  Host host;
  Station station;
};

TEST_F(StationTest, ConnectThroughDigipeatersIsAnsweredOnTheReversedPath) {
  Frame sabm = From("N0AAA", "VORN-1", FrameType::SABM);
  sabm.ndigis = 2;
  sabm.digis[0] = Call("RELAY");
  sabm.digis[1] = Call("WIDE-1");
  sabm.repeated[0] = true;
  sabm.repeated[1] = false;  // not yet through the second: not for us yet
  Hear(sabm);
  EXPECT_TRUE(host.out.empty());
  EXPECT_EQ(station.LinkCount(), 0);
  ASSERT_EQ(host.heard.size(), 1u);

  sabm.repeated[1] = true;
  Hear(sabm);
  auto sent = host.Sent();
  ASSERT_EQ(sent.size(), 1u);
  const Frame& ua = sent[0];
  EXPECT_EQ(ua.type, FrameType::UA);
  EXPECT_EQ(ua.dest.Text(), "N0AAA");
  EXPECT_EQ(ua.src.Text(), "VORN-1");
  ASSERT_EQ(ua.ndigis, 2);
  EXPECT_EQ(ua.digis[0].Text(), "WIDE-1");
  EXPECT_EQ(ua.digis[1].Text(), "RELAY");
  EXPECT_FALSE(ua.repeated[0]);
  EXPECT_FALSE(ua.repeated[1]);
  EXPECT_EQ(host.asked, std::vector<std::string>{"N0AAA"});
  EXPECT_EQ(host.log, std::vector<std::string>{"up 1 N0AAA>VORN-1"});
}

TEST_F(StationTest, FramesNotForUsAreOnlyHeard) {
  Hear(From("N0AAA", "N0CCC", FrameType::SABM));  // another station's call
  Frame ui = From("N0AAA", "VORN-1", FrameType::UI, true, false);
  ui.info = "hello all";
  Hear(ui);                                         // UI to us: heard
  Hear(From("VORN-1", "VORN-2", FrameType::SABM));  // our own frame heard back
  EXPECT_TRUE(host.out.empty());
  EXPECT_EQ(host.heard.size(), 3u);
  EXPECT_EQ(station.LinkCount(), 0);
  EXPECT_TRUE(host.asked.empty());
  station.Receive("\x01\x02garbage", 0);
  EXPECT_EQ(station.frames_bad, 1);
  ASSERT_EQ(host.lines.size(), 1u);
  EXPECT_NE(host.lines[0].find("AX.25 frame dropped"), std::string::npos);
}

TEST_F(StationTest, RefusalsAndTheCapOnLinksGetDm) {
  host.accept = false;
  Hear(From("N0AAA", "VORN-1", FrameType::SABME));
  auto sent = host.Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, FrameType::DM);
  EXPECT_EQ(station.LinkCount(), 0);

  host.accept = true;
  Hear(From("N0AAA", "VORN-1", FrameType::SABME));
  Hear(From("N0AAA", "VORN-2", FrameType::SABME));  // the same station to our other call: a second link
  EXPECT_EQ(station.LinkCount(), 2);
  host.asked.clear();
  Hear(From("N0CCC", "VORN-1", FrameType::SABME));  // every link in use: not even asked
  EXPECT_TRUE(host.asked.empty());
  sent = host.Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].type, FrameType::DM);
  EXPECT_EQ(station.refused, 2);
  // An I frame for a link we do not have: DM.
  Frame i = From("N0CCC", "VORN-1", FrameType::I);
  Hear(i);
  sent = host.Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, FrameType::DM);
  EXPECT_TRUE(sent[0].pf);
}

TEST_F(StationTest, CallbacksMayCallBackIntoTheStation) {
  host.greet = true;
  host.hang_up_on = "BYE\r";
  Hear(From("N0AAA", "VORN-1", FrameType::SABME));
  auto sent = host.Sent(128);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].type, FrameType::UA);
  EXPECT_EQ(sent[1].type, FrameType::I);  // the greeting, after the UA
  EXPECT_EQ(sent[1].info, "Welcome\r");
  EXPECT_EQ(station.Queued(1), 8u);
  EXPECT_GT(station.Room(1), 0u);

  // Modulo 128: the station reads two control bytes for this link.
  Frame i = From("N0AAA", "VORN-1", FrameType::I, true, false);
  i.ns = 0;
  i.nr = 1;
  i.info = "BYE\r";
  Hear(i, 128);
  sent = host.Sent(128);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].type, FrameType::RR);    // T2 is 0 here: the acknowledgement goes at once ...
  EXPECT_EQ(sent[1].type, FrameType::DISC);  // ... and the hang-up from LinkData follows
  EXPECT_EQ(station.Room(1), 0u);
  Hear(From("N0AAA", "VORN-1", FrameType::UA, false, true));
  EXPECT_EQ(host.log, (std::vector<std::string>{"up 1 N0AAA>VORN-1", "data 1 BYE\r", "down 1 disconnected"}));
  EXPECT_EQ(station.LinkCount(), 0);
  EXPECT_EQ(station.Find(1), nullptr);
  EXPECT_FALSE(station.Send(1, "x", 0));
}

TEST_F(StationTest, ConnectOutTimersAndUi) {
  int id = station.Connect(Call("N0AAA"), Call("VORN-2"), {Call("RELAY")}, 0);
  ASSERT_GT(id, 0);
  EXPECT_EQ(station.Connect(Call("N0AAA"), Call("VORN-2"), {}, 0), -1);  // that link exists
  auto sent = host.Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, FrameType::SABME);
  EXPECT_EQ(sent[0].ndigis, 1);
  EXPECT_EQ(station.NextDeadline(), 18000);  // T1: 2 x 3 s x (2 x 1 + 1)
  station.Tick(17999);
  EXPECT_TRUE(host.out.empty());
  station.Tick(18000);
  ASSERT_EQ(host.Sent().size(), 1u);  // SABME again

  Frame ua = From("N0AAA", "VORN-2", FrameType::UA, false, true);
  ua.ndigis = 1;
  ua.digis[0] = Call("RELAY");
  ua.repeated[0] = true;
  Hear(ua);
  EXPECT_EQ(host.log.back(), "up " + std::to_string(id) + " N0AAA>VORN-2");
  EXPECT_TRUE(station.Send(id, "hello", 20000));
  sent = host.Sent(128);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].info, "hello");

  EXPECT_TRUE(station.SendUi(Call("BEACON"), {Call("WIDE-2")}, "VORN/DATA on the air"));
  sent = host.Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, FrameType::UI);
  EXPECT_EQ(sent[0].src.Text(), "VORN-1");
  EXPECT_EQ(sent[0].dest.Text(), "BEACON");
  EXPECT_EQ(sent[0].pid, kPidNoLayer3);
  EXPECT_EQ(sent[0].info, "VORN/DATA on the air");
  EXPECT_FALSE(station.SendUi(Call("BEACON"), {}, std::string(kMaxInfo + 1, 'x')));
}

}  // namespace
}  // namespace vorn::ax25
