// The AGW client against a modem of the test's own on real loopback
// sockets, on the fake platform's virtual clock.  An in-process TNC plays
// the server's side with a few host-mode transactions.
#include "links/agw.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "links/hostmode.h"
#include "platform/fake.h"

namespace vorn {
namespace {

constexpr int64_t kSecond = 1'000'000;

// A modem of the AGW protocol that answers what the client asks and keeps
// every frame it was sent.  It is pumped by the test between passes.
class FakeModem {
 public:
  FakeModem() { Listen(0); }
  ~FakeModem() {
    CloseClient();
    StopListening();
  }

  void Listen(int port) {
    std::string err;
    listener_ = Plat().network->Listen("127.0.0.1", port, &err);
    EXPECT_GE(listener_, 0) << err;
    port_ = Plat().network->LocalPort(listener_);
  }
  void StopListening() {
    if (listener_ >= 0) Plat().network->Close(listener_);
    listener_ = -1;
  }
  void CloseClient() {
    if (client_ >= 0) Plat().network->Close(client_);
    client_ = -1;
  }
  int port() const { return port_; }
  bool connected() const { return client_ >= 0; }

  void Pump() {
    Network& net = *Plat().network;
    if (listener_ >= 0) {
      int c = net.Accept(listener_, nullptr);
      if (c >= 0) {
        CloseClient();
        client_ = c;
        decoder_.Reset();
        ++accepted;
      }
    }
    if (client_ < 0) return;
    char buf[4096];
    for (;;) {
      long n = net.Read(client_, buf, sizeof buf);
      if (n == -1) break;
      if (n <= 0) {
        CloseClient();
        ++hangups;
        return;
      }
      for (long i = 0; i < n; ++i)
        if (decoder_.Feed(static_cast<uint8_t>(buf[i])) == AgwDecoder::Frame) Got(decoder_.frame());
    }
  }

  void Send(char kind, std::string_view from, std::string_view to, std::string_view data = {},
            uint8_t port = 0) {
    SendRaw(EncodeAgw(kind, port, from, to, data, kind == 'D' ? kAgwPidText : 0));
  }
  void SendRaw(const std::string& bytes) {
    ASSERT_GE(client_, 0);
    ASSERT_EQ(Plat().network->Write(client_, bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
  }

  // A station connects to `to` over the air.
  void Incoming(const std::string& from, const std::string& to = "Q0SRV") {
    Send('C', from, to, "*** CONNECTED To Station " + from + "\r" + std::string(1, '\0'));
  }

  // Frames of a kind, in order.
  std::vector<AgwFrame> Of(char kind) const {
    std::vector<AgwFrame> r;
    for (const AgwFrame& f : got)
      if (f.kind == kind) r.push_back(f);
    return r;
  }
  std::string Kinds() const {
    std::string s;
    for (const AgwFrame& f : got) s.push_back(f.kind);
    return s;
  }
  // The text sent to a station in D frames.
  std::string TextTo(const std::string& remote) const {
    std::string s;
    for (const AgwFrame& f : got)
      if (f.kind == 'D' && f.call_to == remote) s += f.data;
    return s;
  }

  // Behaviour.
  bool answer = true;
  bool answer_y = true;
  std::string ports = "2;Port1 first soundcard;Port2 second soundcard;";
  int refuse_x = 0;
  // With `holding`, D frames stay queued for their station (not yet "sent
  // over the air") until the test takes them off; else they go at once.
  bool holding = false;
  std::map<std::string, int> queued;
  int most_queued = 0;

  std::vector<AgwFrame> got;
  std::vector<int64_t> got_us;
  int accepted = 0;
  int hangups = 0;

 private:
  void Got(const AgwFrame& f) {
    got.push_back(f);
    got_us.push_back(Plat().poller->NowUs());
    if (f.kind == 'D' && holding) most_queued = std::max(most_queued, ++queued[f.call_to]);
    if (!answer) return;
    switch (f.kind) {
      case 'R':
        Send('R', "", "", std::string("\xd5\x07\0\0\x7f\0\0\0", 8));
        break;
      case 'G':
        Send('G', "", "", ports + std::string(1, '\0'));
        break;
      case 'X':
        Send('X', f.call_from, "", std::string(1, refuse_x > 0 ? '\0' : '\1'));
        if (refuse_x > 0) --refuse_x;
        break;
      case 'Y': {
        if (!answer_y) break;
        uint32_t n = static_cast<uint32_t>(queued[f.call_to]);
        Send('Y', f.call_from, f.call_to, std::string{char(n), char(n >> 8), char(n >> 16), char(n >> 24)},
             f.port);
        break;
      }
      default:
        break;
    }
  }

  int listener_ = -1;
  int client_ = -1;
  int port_ = 0;
  AgwDecoder decoder_;
};

class AgwClientTest : public ::testing::Test {
 protected:
  AgwClientTest() {
    fake.poller.real_wait_ms = 2;
    Text r;
    tnc.Transact(0, KindCommand, "U1 Welcome to the database", r);
  }

  std::unique_ptr<AgwClient> MakeClient(AgwSettings s = {}) {
    s.name = "VHF";
    if (s.call.empty()) s.call = "Q0SRV";
    s.tcp_port = modem.port();
    return std::make_unique<AgwClient>(tnc, s, [this](std::string_view line) {
      log.emplace_back(line);
      log_us.push_back(fake.poller.NowUs());
    });
  }
  void Start(AgwSettings s = {}) {
    client = MakeClient(s);
    std::string err;
    ASSERT_TRUE(client->Start(&err)) << err;
  }

  // One pass of the main loop: the side's work, the modem's, and the wait
  // up to the side's next due time (or a short bound).
  void Pass() {
    client->Service();
    modem.Pump();
    const int64_t now = fake.poller.NowUs();
    int64_t until = now + 50'000;
    const int64_t due = client->NextDueUs();
    if (due >= 0) until = std::min(until, std::max(due, now));
    fake.poller.WaitUntil(until);
    modem.Pump();
  }
  bool RunUntil(const std::function<bool()>& done, int passes = 3000) {
    for (int i = 0; i < passes; ++i) {
      if (done()) return true;
      Pass();
    }
    return done();
  }
  void RunFor(int64_t us) {
    const int64_t end = fake.poller.NowUs() + us;
    RunUntil([&] { return fake.poller.NowUs() >= end; });
  }
  void Register(AgwSettings s = {}) {
    Start(s);
    ASSERT_TRUE(RunUntil([&] { return client->registered(); })) << Log();
  }

  // Host mode: what the TNC holds for `channel`, as "code:text".
  std::string Poll(int channel) {
    Text r;
    int16_t rc = tnc.Transact(static_cast<uint8_t>(channel), KindCommand, "G", r);
    return rc == RcNothing ? std::string() : std::to_string(rc) + ":" + r.str();
  }
  // Text for the station, in packets as the server sends them.
  void ToUser(int channel, const std::string& text) {
    for (std::size_t at = 0; at < text.size(); at += 128) {
      Text r;
      ASSERT_EQ(tnc.Transact(static_cast<uint8_t>(channel), KindInfo, text.substr(at, 128), r), RcNothing)
          << r.str();
    }
  }
  void Command(int channel, const std::string& command) {
    Text r;
    tnc.Transact(static_cast<uint8_t>(channel), KindCommand, command, r);
  }

  std::string Log() const {
    std::string s;
    for (const std::string& l : log) s += l + "\n";
    return s;
  }
  int LogCount(const std::string& part) const {
    int n = 0;
    for (const std::string& l : log) n += l.find(part) != std::string::npos;
    return n;
  }

  FakePlatform fake;
  InprocTnc tnc{4, "Q0SRV"};
  FakeModem modem;
  std::vector<std::string> log;
  std::vector<int64_t> log_us;
  std::unique_ptr<AgwClient> client;  // last: it logs as it goes
};

TEST_F(AgwClientTest, RegistersGreetsAStationAndCarriesItsLinesBothWays) {
  Register();
  ASSERT_GE(modem.got.size(), 3u);
  EXPECT_EQ(modem.Kinds().substr(0, 3), "RGX");
  EXPECT_EQ(modem.Of('X')[0].call_from, "Q0SRV");
  EXPECT_EQ(LogCount("AGW VHF: Q0SRV registered at the modem at 127.0.0.1:" + std::to_string(modem.port()) +
                     " (version 2005.127, radio port 0 \"Port1 first soundcard\")"),
            1)
      << Log();

  modem.Incoming("N0BBB");
  ASSERT_TRUE(RunUntil([&] { return modem.TextTo("N0BBB") == "Welcome to the database"; })) << Log();
  const AgwFrame greeting = modem.Of('D')[0];
  EXPECT_EQ(greeting.call_from, "Q0SRV");
  EXPECT_EQ(greeting.pid, kAgwPidText);
  EXPECT_EQ(greeting.port, 0);
  EXPECT_EQ(Poll(1), "3:(1) CONNECTED to N0BBB");

  // Lines cut into frames every which way: across frames, several in one,
  // CR LF, a lone LF, and an empty line.
  for (const char* part : {"HEL", "LO\r/2,SM", "ITH\r\nSTATUS\n", "\r", "BYE\r"})
    modem.Send('D', "N0BBB", "Q0SRV", part);
  RunFor(kSecond / 2);
  for (const char* line : {"HELLO\r", "/2,SMITH\r", "STATUS\r", "\r", "BYE\r"})
    EXPECT_EQ(Poll(1), "7:" + std::string(line));
  EXPECT_EQ(Poll(1), "");

  // A line with no end is handed on at 255 bytes.
  modem.Send('D', "N0BBB", "Q0SRV", std::string(300, 'A'));
  RunFor(kSecond / 2);
  EXPECT_EQ(Poll(1), "7:" + std::string(255, 'A'));
  EXPECT_EQ(Poll(1), "");

  // The server's text goes out in frames of at most PACLEN bytes.
  std::string reply;
  for (int i = 0; i < 3; ++i) reply += std::string(100, static_cast<char>('a' + i)) + "\r";
  ToUser(1, reply.substr(0, 200));
  ToUser(1, reply.substr(200));
  ASSERT_TRUE(RunUntil([&] { return modem.TextTo("N0BBB") == "Welcome to the database" + reply; })) << Log();
  for (const AgwFrame& f : modem.Of('D')) {
    EXPECT_LE(f.data.size(), 128u);
    EXPECT_EQ(f.call_to, "N0BBB");
  }

  // The station goes: the TNC reports it like a link failure.
  modem.Send('d', "N0BBB", "Q0SRV", "*** DISCONNECTED From Station N0BBB\r");
  ASSERT_TRUE(RunUntil([&] { return client->links() == 0; }));
  EXPECT_EQ(Poll(1), "3:(1) DISCONNECTED fm N0BBB");
  EXPECT_EQ(modem.Of('d').size(), 0u);  // nothing to end from this side
}

TEST_F(AgwClientTest, PaclenSetsTheFrameSize) {
  AgwSettings s;
  s.paclen = 40;
  Register(s);
  modem.Incoming("N0BBB");
  ASSERT_TRUE(RunUntil([&] { return !modem.Of('D').empty(); }));
  const std::string text(100, 'x');
  ToUser(1, text);
  ASSERT_TRUE(RunUntil([&] { return modem.TextTo("N0BBB").ends_with(text); }));
  std::vector<std::size_t> sizes;
  for (const AgwFrame& f : modem.Of('D')) sizes.push_back(f.data.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{23, 40, 40, 20}));  // the greeting, then the text
}

TEST_F(AgwClientTest, ALongReplyIsHeldUntilTheModemHasRoom) {
  Register();
  modem.Incoming("N0BBB");
  ASSERT_TRUE(RunUntil([&] { return !modem.Of('D').empty(); }));
  modem.holding = true;
  const std::size_t greeting = modem.TextTo("N0BBB").size();

  std::string reply;
  for (int i = 0; reply.size() < 3000; ++i) reply += "Entry " + std::to_string(i) + " SMITH JOHN 1 MAIN ST\r";
  ToUser(1, reply);
  EXPECT_EQ(client->Backlog(1), reply.size());

  // The modem sends nothing: a window of frames goes, the rest is held and
  // reported to the server.
  RunFor(3 * kSecond);
  EXPECT_EQ(modem.queued["N0BBB"], kAgwWindow);
  EXPECT_EQ(client->Backlog(1), reply.size() - kAgwWindow * 128);
  EXPECT_GE(modem.Of('Y').size(), 2u);   // it keeps asking
  EXPECT_LE(modem.Of('Y').size(), 14u);  // every quarter second, no more

  // The modem sends a frame at a time; the rest follows as room appears.
  while (modem.TextTo("N0BBB").size() < greeting + reply.size()) {
    const std::size_t before = modem.TextTo("N0BBB").size();
    if (modem.queued["N0BBB"] > 0) --modem.queued["N0BBB"];
    ASSERT_TRUE(
        RunUntil([&] { return modem.TextTo("N0BBB").size() > before || client->Backlog(1) == 0; }, 200))
        << Log();
    if (client->Backlog(1) == 0) modem.queued["N0BBB"] = 0;
  }
  EXPECT_EQ(modem.TextTo("N0BBB").substr(greeting), reply);
  EXPECT_LE(modem.most_queued, kAgwWindow);
  EXPECT_EQ(client->Backlog(1), 0u);
}

TEST_F(AgwClientTest, AModemThatDoesNotTellItsQueueStillGetsTheTextAWindowAtATime) {
  modem.answer_y = false;
  Register();
  modem.Incoming("N0BBB");
  ASSERT_TRUE(RunUntil([&] { return !modem.Of('D').empty(); }));
  const std::string text(11 * 128, 'q');  // 3 frames beside the greeting, 4, 4
  ToUser(1, text);
  const int64_t t0 = fake.poller.NowUs();
  ASSERT_TRUE(RunUntil([&] { return modem.TextTo("N0BBB").ends_with(text); })) << Log();
  // Three windows, the later two after an unanswered question each.
  EXPECT_NEAR(fake.poller.NowUs() - t0, 2 * kAgwQueryAnswerUs, kSecond);
  EXPECT_EQ(LogCount("the modem does not answer 'Y'"), 1) << Log();
  Command(1, "D");
  ASSERT_TRUE(RunUntil([&] { return !modem.Of('d').empty(); })) << Log();
}

TEST_F(AgwClientTest, TheServersDisconnectWaitsForTheQueuedTextThenEndsTheLink) {
  Register();
  modem.Incoming("N0BBB");
  ASSERT_TRUE(RunUntil([&] { return !modem.Of('D').empty(); }));
  EXPECT_EQ(Poll(1), "3:(1) CONNECTED to N0BBB");
  modem.holding = true;
  ToUser(1, std::string(600, 'z') + "\r73, goodbye\r");
  Command(1, "D");
  EXPECT_EQ(Poll(1), "3:(1) DISCONNECTED fm N0BBB");

  // While the modem still has frames queued for the station, no 'd'.
  RunFor(5 * kSecond);
  EXPECT_TRUE(modem.Of('d').empty());
  EXPECT_GT(client->links(), 0u);
  modem.holding = false;
  ASSERT_TRUE(RunUntil([&] {
    modem.queued["N0BBB"] = 0;  // sent and acknowledged
    return !modem.Of('d').empty();
  })) << Log();
  EXPECT_TRUE(modem.TextTo("N0BBB").ends_with(std::string(600, 'z') + "\r73, goodbye\r"));
  const AgwFrame d = modem.Of('d')[0];
  EXPECT_EQ(d.call_from, "Q0SRV");
  EXPECT_EQ(d.call_to, "N0BBB");
  // Nothing after the 'd' for that station.
  EXPECT_EQ(modem.got.back().kind, 'd');
  EXPECT_EQ(client->links(), 0u);

  // The channel is free for the next station.
  modem.Incoming("N0CCC");
  ASSERT_TRUE(RunUntil([&] { return !modem.TextTo("N0CCC").empty(); }));
  EXPECT_EQ(Poll(1), "3:(1) CONNECTED to N0CCC");
}

TEST_F(AgwClientTest, AStationFindingEveryChannelBusyIsToldSoAndDisconnected) {
  Command(0, "Y2");
  Register();
  modem.Incoming("N0BBB");
  modem.Incoming("N0CCC");
  modem.Incoming("N0DDD");
  ASSERT_TRUE(RunUntil([&] { return !modem.Of('d').empty(); })) << Log();
  EXPECT_EQ(Poll(1), "3:(1) CONNECTED to N0BBB");
  EXPECT_EQ(Poll(2), "3:(2) CONNECTED to N0CCC");
  EXPECT_EQ(Poll(3), "");
  EXPECT_EQ(modem.TextTo("N0DDD"), kAgwBusyText);
  ASSERT_EQ(modem.Of('d').size(), 1u);
  EXPECT_EQ(modem.Of('d')[0].call_to, "N0DDD");
  EXPECT_EQ(LogCount("N0DDD connected with every channel busy"), 1) << Log();
  // Its data is not taken; the two stations go on.
  modem.Send('D', "N0DDD", "Q0SRV", "HELLO\r");
  modem.Send('D', "N0CCC", "Q0SRV", "HELLO\r");
  RunFor(kSecond / 2);
  EXPECT_EQ(Poll(2), "7:HELLO\r");
  EXPECT_EQ(Poll(3), "");
  EXPECT_EQ(client->links(), 2u);

  // A flood of connects while the modem sends nothing: the links being
  // ended stay bounded, the stations past the bound are disconnected at once.
  modem.holding = true;
  for (int i = 0; i < 30; ++i) modem.Incoming("N1X" + std::to_string(i));
  RunFor(kSecond);
  EXPECT_EQ(client->links(), 2u + kAgwMaxClosing);
  EXPECT_EQ(LogCount("connected with every channel busy: disconnected"),
            30 - static_cast<int>(kAgwMaxClosing));
  EXPECT_EQ(modem.Of('d').size(), 1u + 30 - kAgwMaxClosing);
}

TEST_F(AgwClientTest, ARefusedRegistrationIsAskedAgainAfterAGrowingPause) {
  modem.refuse_x = 2;
  Start();
  ASSERT_TRUE(RunUntil([&] { return client->registered(); })) << Log();
  EXPECT_EQ(LogCount("refused to register Q0SRV (is another program using that call?); asking again in 1 s"),
            1)
      << Log();
  EXPECT_EQ(LogCount("asking again in 2 s"), 1) << Log();
  const std::vector<AgwFrame> xs = modem.Of('X');
  ASSERT_EQ(xs.size(), 3u);
  std::vector<int64_t> x_us;
  for (std::size_t i = 0; i < modem.got.size(); ++i)
    if (modem.got[i].kind == 'X') x_us.push_back(modem.got_us[i]);
  EXPECT_NEAR(x_us[1] - x_us[0], kSecond, kSecond / 10);
  EXPECT_NEAR(x_us[2] - x_us[1], 2 * kSecond, kSecond / 10);
  EXPECT_EQ(modem.accepted, 1);  // on the same connection
}

TEST_F(AgwClientTest, AnUnknownRadioPortIsRefusedAndTriedAgain) {
  AgwSettings s;
  s.radio = 2;
  Start(s);
  RunFor(4 * kSecond);
  EXPECT_FALSE(client->registered());
  EXPECT_GE(LogCount("radio port 2 is not one of the 2 ports of the modem"), 2) << Log();
  EXPECT_TRUE(modem.Of('X').empty());
  modem.ports = "3;Port1 a;Port2 b;Port3 c;";
  ASSERT_TRUE(RunUntil([&] { return client->registered(); })) << Log();
  EXPECT_EQ(LogCount("radio port 2 \"Port3 c\""), 1) << Log();
}

TEST_F(AgwClientTest, TheModemAwayGoneAndBack) {
  // No modem at the start.
  const int port = modem.port();
  modem.StopListening();
  Start();
  client->Unproto("beacon");
  EXPECT_EQ(LogCount("beacon not sent: no modem"), 1);
  RunFor(8 * kSecond);
  EXPECT_FALSE(client->registered());
  std::vector<int64_t> tries;
  for (std::size_t i = 0; i < log.size(); ++i)
    if (log[i].find("cannot connect to the modem at 127.0.0.1:" + std::to_string(port)) != std::string::npos)
      tries.push_back(log_us[i]);
  ASSERT_EQ(tries.size(), 4u) << Log();  // at 0, 1, 3 and 7 s
  EXPECT_NEAR(tries[1] - tries[0], 1 * kSecond, kSecond / 10);
  EXPECT_NEAR(tries[2] - tries[1], 2 * kSecond, kSecond / 10);
  EXPECT_NEAR(tries[3] - tries[2], 4 * kSecond, kSecond / 10);
  EXPECT_EQ(LogCount("trying again in 8 s"), 1) << Log();
  // Nothing is due before the next try: the loop may sleep until then.
  EXPECT_EQ(client->NextDueUs(), tries[3] + 8 * kSecond);

  // It comes up; a station connects.
  modem.Listen(port);
  ASSERT_TRUE(RunUntil([&] { return client->registered(); })) << Log();
  modem.Incoming("N0BBB");
  modem.Incoming("N0CCC");
  ASSERT_TRUE(RunUntil([&] { return !modem.TextTo("N0CCC").empty(); }));
  EXPECT_EQ(Poll(1), "3:(1) CONNECTED to N0BBB");
  EXPECT_EQ(Poll(2), "3:(2) CONNECTED to N0CCC");

  // It goes away: every station is hung up as on a link failure, and the
  // back-off starts again from 1 s.
  log.clear();
  modem.CloseClient();
  ASSERT_TRUE(RunUntil([&] { return client->phase() == AgwClient::Phase::Idle; }));
  EXPECT_EQ(LogCount("the modem at 127.0.0.1:" + std::to_string(port) +
                     " closed the connection; 2 stations hung up; trying again in 1 s"),
            1)
      << Log();
  EXPECT_EQ(Poll(1), "3:(1) DISCONNECTED fm N0BBB");
  EXPECT_EQ(Poll(2), "3:(2) DISCONNECTED fm N0CCC");
  EXPECT_EQ(client->links(), 0u);
  ASSERT_TRUE(RunUntil([&] { return client->registered(); })) << Log();
  EXPECT_EQ(modem.accepted, 2);

  // A modem that takes the connection and never answers.
  modem.answer = false;
  modem.CloseClient();
  RunFor(12 * kSecond);
  EXPECT_EQ(LogCount("no answer from the modem at 127.0.0.1:" + std::to_string(port) + " within 10 s"), 1)
      << Log();
}

TEST_F(AgwClientTest, GarbageFromTheModemEndsTheConnection) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* logged;
  };
  std::string oversized = EncodeAgw('D', 0, "N0BBB", "Q0SRV");
  oversized[28] = '\0';
  oversized[30] = '\x10';  // 1 MB announced
  std::string no_letter = EncodeAgw('D', 0, "N0BBB", "Q0SRV", "hello");
  no_letter[4] = '\x02';
  const std::vector<Case> cases = {
      {"another protocol", "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n" + std::string(40, 'x'), "not a letter"},
      {"oversized", oversized, "announcing 1048576 bytes of data (at most 4096)"},
      {"kind not a letter", no_letter, "not a letter"},
  };
  Register();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    const int accepted = modem.accepted;
    modem.Incoming("N0BBB");
    ASSERT_TRUE(RunUntil([&] { return client->links() == 1; }));
    Poll(1);
    modem.SendRaw(c.bytes);
    ASSERT_TRUE(RunUntil([&] { return client->phase() == AgwClient::Phase::Idle; })) << Log();
    EXPECT_EQ(LogCount("garbage from the modem"), 1) << Log();
    EXPECT_EQ(LogCount(c.logged), 1) << Log();
    EXPECT_EQ(LogCount("connection closed; 1 station hung up"), 1) << Log();
    EXPECT_EQ(Poll(1), "3:(1) DISCONNECTED fm N0BBB");
    // The modem sees the connection closed; the client comes back.
    ASSERT_TRUE(RunUntil([&] { return client->registered(); })) << Log();
    EXPECT_EQ(modem.accepted, accepted + 1);
  }
}

TEST_F(AgwClientTest, TheBeaconAndTheHeardStations) {
  AgwSettings s;
  s.monitor = true;
  Register(s);
  ASSERT_TRUE(RunUntil([&] { return !modem.Of('m').empty(); }));
  client->Unproto("VORN/Data database on the air");
  ASSERT_TRUE(RunUntil([&] { return !modem.Of('M').empty(); }));
  const AgwFrame m = modem.Of('M')[0];
  EXPECT_EQ(m.call_from, "Q0SRV");
  EXPECT_EQ(m.call_to, "CQ");
  EXPECT_EQ(m.port, 0);
  EXPECT_EQ(m.data, "VORN/Data database on the air");

  modem.Send('U', "N0CCC", "CQ", " 1:Fm N0CCC To CQ <UI pid=F0 Len=5 >[12:00:00]\rhello\r");
  RunFor(kSecond / 2);
  EXPECT_EQ(LogCount("AGW VHF: heard N0CCC>CQ:  1:Fm N0CCC To CQ <UI pid=F0 Len=5 >[12:00:00] hello"), 1)
      << Log();
}

TEST_F(AgwClientTest, HeardStationsAreNotShownUnlessAskedFor) {
  Register();
  modem.Send('U', "N0CCC", "CQ", "hello\r");
  RunFor(kSecond / 2);
  EXPECT_EQ(LogCount("heard"), 0);
  EXPECT_TRUE(modem.Of('m').empty());
}

TEST_F(AgwClientTest, StopEndsEveryLinkAndCloses) {
  Register();
  modem.Incoming("N0BBB");
  ASSERT_TRUE(RunUntil([&] { return client->links() == 1; }));
  client->Stop();
  EXPECT_EQ(client->phase(), AgwClient::Phase::Stopped);
  EXPECT_EQ(client->NextDueUs(), -1);
  ASSERT_TRUE(RunUntil([&] { return !modem.connected(); }, 200));
  ASSERT_EQ(modem.Of('d').size(), 1u);
  EXPECT_EQ(modem.Of('d')[0].call_to, "N0BBB");
  client->Service();  // nothing more happens
  EXPECT_EQ(modem.accepted, 1);
}

}  // namespace
}  // namespace vorn
