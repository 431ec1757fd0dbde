// Faults found in the field, staged end to end: a station whose link drops
// during a long reply, a stop request during one, forty stations connecting
// in the same second, and a TNC whose answer to the host-mode string comes
// late while a station stays connected over a restart of the server.
//
// The timings asserted are the promises (1 s, 2 s); each test prints what
// it measured.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/e2e_harness.h"

namespace vorn::e2e {
namespace {

// A byte may take a while on a machine busy with other tests.
const std::string kConfig = "RETRY 250\nPUBLICPATH PUB\n";

class FieldFaults : public ::testing::Test {
 protected:
  void Start(int users = 4) {
    std::filesystem::create_directory(dir.path() + "/PUB");
    sim = std::make_unique<TncSim>();
    StartServer(users);
  }
  void StartServer(int users = 4) {
    server = std::make_unique<Server>(dir, sim->device, kConfig, users);
    ASSERT_TRUE(server->process.WaitFor("TNC synchronized;   Host mode established.", kLong))
        << server->process.output();
    ASSERT_TRUE(server->process.WaitFor("VORN/Data callsign for this port is now Q0TNC", kLong))
        << server->process.output();
  }
  // `n` entries through an import at the console.
  void Load(int n) {
    std::string text;
    for (int i = 1; i <= n; ++i)
      text += "15,1200,CALL" + std::to_string(i) + ",CITY" + std::to_string(i % 50) + ",OK,U" +
              std::to_string(i % 7) + ",ENTRY NUMBER " + std::to_string(i) + " OF THE LOAD\r\n";
    dir.Write("LOAD.TXT", text);
    server->Line("IMPORT LOAD.TXT");
    ASSERT_TRUE(server->process.WaitFor("File imported.", 120000)) << Tail();
  }
  std::unique_ptr<Station> Connect(const std::string& call) {
    auto s = std::make_unique<Station>(sim->station_port, call);
    EXPECT_TRUE(s->WaitFor("VORN/Data Emergency Response Database V1.5 Online...", kShort)) << s->received();
    EXPECT_TRUE(s->WaitPrompt(kShort)) << s->received();
    return s;
  }
  std::string Tail() const {
    const std::string& out = server ? server->process.output() : std::string();
    return out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
  }
  int Count(const std::string& line) const {
    const std::string& out = server->process.output();
    int n = 0;
    for (std::size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++n;
    return n;
  }
  void TearDown() override {
    if (!server) return;
    server->process.CloseInput();  // the end of batch input is Ctrl-F3
    EXPECT_EQ(server->process.Wait(kLong), 0) << Tail();
  }

  TempDir dir;
  std::unique_ptr<TncSim> sim;
  std::unique_ptr<Server> server;
};

// A station asks for a long listing and its link drops at once, as a fade
// does: the rest of the reply is dropped with one log line, and another
// station's STATUS is answered within a second of the hang-up.
TEST_F(FieldFaults, HangUpDuringALongListingLeavesTheOthersServed) {
  Start();
  Load(5000);
  auto b = Connect("Q2ABC");
  auto a = Connect("Q1XYZ");
  a->Send("L 1,5000");
  ASSERT_TRUE(a->WaitFor("ENTRY NUMBER 1 OF THE LOAD", kLong)) << a->received();
  a.reset();  // the link drops
  const int64_t hung_up = NowMs();
  b->Send("STATUS");
  ASSERT_TRUE(b->WaitFor(" Entire DB has 5000 records.", kLong)) << b->received() << Tail();
  ASSERT_TRUE(b->WaitPrompt(kLong));
  const int64_t answered = NowMs() - hung_up;
  std::printf("[ figures  ] STATUS of another station answered %lld ms after the hang-up\n",
              static_cast<long long>(answered));
  EXPECT_LE(answered, 1000) << Tail();
  ASSERT_TRUE(server->process.WaitFor("TNC Error: CHANNEL NOT CONNECTED", kShort)) << Tail();
  server->process.Pump(500);
  EXPECT_EQ(Count("TNC Error: CHANNEL NOT CONNECTED"), 1) << Tail();
}

// A listing of every entry goes out a step per pass: another station is
// answered within a second while it goes on, and a new line from the
// listing's own user ends it (the rest dropped, one log line) and is
// answered in turn.
TEST_F(FieldFaults, ALongListingLeavesTheOthersServedAndANewLineEndsIt) {
  Start();
  Load(20000);
  auto b = Connect("Q2ABC");
  auto a = Connect("Q1XYZ");
  a->Send("L ALL");
  ASSERT_TRUE(a->WaitFor("ENTRY NUMBER 1 OF THE LOAD", kLong)) << a->received();
  const int64_t asked = NowMs();
  b->Send("STATUS");
  ASSERT_TRUE(b->WaitFor(" Entire DB has 20000 records.", kLong)) << b->received() << Tail();
  ASSERT_TRUE(b->WaitPrompt(kLong));
  const int64_t answered = NowMs() - asked;
  std::printf("[ figures  ] STATUS answered %lld ms into L ALL of 20000 entries\n",
              static_cast<long long>(answered));
  EXPECT_LE(answered, 1000) << Tail();
  EXPECT_EQ(a->received().find("End of listing."), std::string::npos) << "the listing was not long enough";

  a->Send("STATUS");
  ASSERT_TRUE(a->WaitFor(" Entire DB has 20000 records.", kLong)) << Tail();
  ASSERT_TRUE(a->WaitPrompt(kLong));
  EXPECT_TRUE(
      server->process.WaitFor("Channel A2: a new line came, the rest of the reply is dropped.", kShort))
      << Tail();
  EXPECT_FALSE(a->WaitFor("End of listing.", 500));
  EXPECT_EQ(a->received().find("ENTRY NUMBER 20000 OF THE LOAD"), std::string::npos);
}

// SIGTERM, or the end of batch input, while a long reply goes out ends the
// program in order (journal written, files closed, exit code 0) within two
// seconds.
TEST_F(FieldFaults, StopDuringALongReplyEndsTheProgramInOrder) {
  for (const char* how : {"SIGTERM", "end of input"}) {
    SCOPED_TRACE(how);
    Start();
    Load(5000);
    auto a = Connect("Q1XYZ");
    a->Send("L ALL");
    ASSERT_TRUE(a->WaitFor("ENTRY NUMBER 1 OF THE LOAD", kLong)) << a->received();
    const int64_t asked = NowMs();
    if (how[0] == 'S')
      ::kill(server->process.pid(), SIGTERM);
    else
      server->process.CloseInput();
    const int code = server->process.Wait(kLong);
    const int64_t ended = NowMs() - asked;
    std::printf("[ figures  ] ended %lld ms after the %s during L ALL of 5000 entries\n",
                static_cast<long long>(ended), how);
    EXPECT_EQ(code, 0) << Tail();
    EXPECT_LE(ended, 2000);
    EXPECT_NE(server->process.output().find("VORN/Data ends..."), std::string::npos) << Tail();
    EXPECT_FALSE(a->WaitFor("End of listing.", 200));  // the listing ended where it was
    server.reset();
    sim.reset();
    std::filesystem::remove(dir.path() + "/VORNDATA.DAT");
    for (int n = 1; n <= 4; ++n) std::filesystem::remove(dir.path() + "/F" + std::to_string(n) + "INDEX.NDX");
  }
}

// The end of batch input and SIGTERM during a TNC recovery (a TNC gone
// silent) end the program in order within two seconds as well.
TEST_F(FieldFaults, StopDuringATncRecoveryEndsTheProgramInOrder) {
  for (const char* how : {"end of input", "SIGTERM"}) {
    SCOPED_TRACE(how);
    Start();
    ASSERT_EQ(sim->Control("mute"), "ok");
    ASSERT_TRUE(server->process.WaitFor("TNC recover: waiting...", kLong)) << Tail();
    const int64_t asked = NowMs();
    if (how[0] == 'S')
      ::kill(server->process.pid(), SIGTERM);
    else
      server->process.CloseInput();
    const int code = server->process.Wait(kLong);
    const int64_t ended = NowMs() - asked;
    std::printf("[ figures  ] ended %lld ms after the %s during a recovery\n", static_cast<long long>(ended),
                how);
    EXPECT_EQ(code, 0) << Tail();
    EXPECT_LE(ended, 2000) << Tail();
    EXPECT_NE(server->process.output().find("VORN/Data ends..."), std::string::npos) << Tail();
    server.reset();
    sim.reset();
  }
}

// The TNC keeps its state while the server restarts, a station stays
// connected, and the TNC's answer to the host-mode string comes 30, 60 or
// 200 ms late: nothing reaches the station, no recovery runs, and the
// station is served at once.
TEST_F(FieldFaults, LateAnswerToTheHostModeStringAtARestart) {
  Start();
  auto a = Connect("Q1XYZ");
  for (int late : {30, 60, 200}) {
    SCOPED_TRACE(late);
    server->process.CloseInput();
    ASSERT_EQ(server->process.Wait(kLong), 0) << Tail();
    ASSERT_EQ(sim->Control("lateentry " + std::to_string(late)), "ok");
    const int64_t start = NowMs();
    StartServer();
    std::printf("[ figures  ] answer %d ms late: started in %lld ms\n", late,
                static_cast<long long>(NowMs() - start));
    EXPECT_EQ(server->process.output().find("TNC recover"), std::string::npos) << Tail();
    EXPECT_EQ(server->process.output().find("TNC reset"), std::string::npos) << Tail();
    EXPECT_FALSE(a->WaitFor("U", 300));  // nothing arrived
    EXPECT_EQ(a->Unread(), "");
    const int64_t asked = NowMs();
    EXPECT_NE(Ask(*a, "STATUS", server->process).find(" Entire DB has 0 records."), std::string::npos);
    EXPECT_LE(NowMs() - asked, 1000);
    EXPECT_EQ(server->process.output().find("TNC recover"), std::string::npos) << Tail();
  }
}

// One of two TNCs goes silent or is unplugged: its recovery goes on in
// steps, a station on the other TNC is answered within a second all the
// while, and the sick TNC is served again once it answers.
TEST(FieldFaultsTwoTncs, ASilentTncLeavesTheOtherServedAndRecovers) {
  struct Case {
    const char* fault;
    const char* mend;
  };
  for (const Case& c : {Case{"mute", "unmute"}, Case{"unplug", "replug"}}) {
    SCOPED_TRACE(c.fault);
    TempDir dir;
    // The server finds the sick TNC by a link that follows its device: an
    // unplugged pseudo-terminal's own name may soon belong to another test's.
    const std::string link = dir.path() + "/ttyTNC";
    TncSim sick({"--call", "Q0TN1", "--link", link});
    TncSim well({"--call", "Q0TN2"});
    dir.Write("VORNDATA.CFG", "RETRY 50\nSERIALPORT 1 " + link + "\nSERIALPORT 2 " + well.device +
                                  "\nATTACH NET1 TYPE=DED BAUD=9600 PORT=1 USERS=4\n"
                                  "ATTACH NET2 TYPE=DED BAUD=9600 PORT=2 USERS=4\n");
    Child server({BinaryDir() + "/vorndata", "--batch"}, dir.path());
    for (const char* call : {"Q0TN1", "Q0TN2"})
      ASSERT_TRUE(server.WaitFor(std::string("VORN/Data callsign for this port is now ") + call, kLong))
          << server.output();
    Station b(well.station_port, "Q2ABC");
    ASSERT_TRUE(b.WaitPrompt(kShort)) << b.received();
    Ask(b, "STATUS", server);  // the server is in its main loop

    ASSERT_EQ(sick.Control(c.fault), "ok");
    ASSERT_TRUE(server.WaitFor("goes on recovering while the others are served.", kLong)) << server.output();
    int64_t slowest = 0;
    for (int i = 0; i < 5; ++i) {  // through some rounds of probes and resets
      const int64_t asked = NowMs();
      EXPECT_NE(Ask(b, "STATUS", server).find(" Entire DB has 0 records."), std::string::npos);
      slowest = std::max(slowest, NowMs() - asked);
      server.Pump(300);
    }
    std::printf("[ figures  ] %s TNC: the other's slowest answer %lld ms\n", c.fault,
                static_cast<long long>(slowest));
    EXPECT_LE(slowest, 1000) << server.output();
    EXPECT_NE(server.output().find("TNC reset:   Applying hardware reset to TNC."), std::string::npos);

    ASSERT_EQ(sick.Control(c.mend), "ok");
    ASSERT_TRUE(server.WaitFor("TNC recover: TNC responds with", kLong)) << server.output();
    Station a(sick.station_port, "Q1XYZ");
    ASSERT_TRUE(a.WaitPrompt(kLong)) << a.received() << server.output();
    EXPECT_NE(Ask(a, "STATUS", server).find(" Entire DB has 0 records."), std::string::npos);
    server.CloseInput();
    EXPECT_EQ(server.Wait(kLong), 0) << server.output();
  }
}

// Forty stations on four TNCs connect in the same second, each sending a
// line right behind its call sign: every one is answered within a second
// of the last connect.
TEST(FieldFaultsBurst, FortyStationsConnectingInTheSameSecondAreAnsweredAtOnce) {
  constexpr int kTncs = 4, kChannels = 10;
  TempDir dir;
  std::vector<std::unique_ptr<TncSim>> sims;
  std::string cfg = "RETRY 250\n";
  for (int n = 1; n <= kTncs; ++n) {
    sims.push_back(std::make_unique<TncSim>(std::vector<std::string>{"--channels", std::to_string(kChannels),
                                                                     "--call", "Q0TN" + std::to_string(n)}));
    cfg += "SERIALPORT " + std::to_string(n) + " " + sims.back()->device + "\n";
  }
  for (int n = 1; n <= kTncs; ++n)
    cfg += "ATTACH NET" + std::to_string(n) + " TYPE=DED BAUD=9600 PORT=" + std::to_string(n) + " USERS=10\n";
  dir.Write("VORNDATA.CFG", cfg);
  Child server({BinaryDir() + "/vorndata", "--batch"}, dir.path());
  for (int n = 1; n <= kTncs; ++n)
    ASSERT_TRUE(server.WaitFor("VORN/Data callsign for this port is now Q0TN" + std::to_string(n), kLong))
        << server.output();
  server.Pump(200);

  std::vector<std::unique_ptr<Station>> stations;
  const int64_t first = NowMs();
  for (int n = 0; n < kTncs; ++n)
    for (int c = 1; c <= kChannels; ++c) {
      char call[16];
      std::snprintf(call, sizeof call, "Q%dB%02d", n + 1, c);
      stations.push_back(std::make_unique<Station>(sims[n]->station_port, call));
      stations.back()->Send("STATUS");
    }
  const int64_t last_connect = NowMs();
  std::vector<int64_t> answered(stations.size(), -1);
  std::size_t left = stations.size();
  while (left > 0 && NowMs() - last_connect < kLong) {
    for (std::size_t i = 0; i < stations.size(); ++i) {
      if (answered[i] >= 0) continue;
      if (stations[i]->WaitFor(" Entire DB has 0 records.", 1)) {
        answered[i] = NowMs() - last_connect;
        --left;
      }
    }
  }
  ASSERT_EQ(left, 0u) << server.output();
  std::vector<int64_t> sorted = answered;
  std::sort(sorted.begin(), sorted.end());
  std::printf(
      "[ figures  ] 40 connects in %lld ms; answers after the last connect: median %lld ms, max %lld ms\n",
      static_cast<long long>(last_connect - first), static_cast<long long>(sorted[sorted.size() / 2]),
      static_cast<long long>(sorted.back()));
  EXPECT_LE(last_connect - first, 1000);
  EXPECT_LE(sorted.back(), 1000) << server.output().substr(
      server.output().size() > 3000 ? server.output().size() - 3000 : 0);
  server.CloseInput();
  EXPECT_EQ(server.Wait(kLong), 0);
}

}  // namespace
}  // namespace vorn::e2e
