// The KISS side against stations of the test's own: each is an AX.25
// station of the program's link layer behind a pipe of the test, on the
// fake platform's virtual clock.  An in-process TNC plays the server's
// side with a few host-mode transactions.  One test runs the side over a
// real loopback socket to a TNC that goes away and comes back.
#include "links/kiss_side.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "links/hostmode.h"
#include "platform/fake.h"

namespace vorn {
namespace {

using ax25::Callsign;
using ax25::Frame;
using ax25::FrameType;

// Call marks the test failed without stopping it when the text doesn't parse, and still returns
// whatever the Callsign holds.
Callsign Call(const char* text) {
  Callsign c;
  EXPECT_TRUE(Callsign::Parse(text, &c)) << text;
  return c;
}

// The air behind a KISS TNC, as the side sees it through its pipe: what
// the side writes is deframed and kept; what the test's stations send is
// KISS-framed for the side to read.
class FakePipe : public BytePipe {
 public:
  // Open counts every attempt; with refuse set it fails with "refused" and leaves the state
  // unchanged.
  bool Open(std::string* error) override {
    ++opens;
    if (refuse) {
      *error = "refused";
      return false;
    }
    state = State::Open;
    return true;
  }
  // Poll hands out at most max bytes of queued input per call. The close that gone causes is
  // reported only once all input is drained, so frames queued before the TNC went away are still
  // read first.
  State Poll(std::string* in, std::size_t max, std::string* error) override {
    const std::size_t n = std::min(max, input.size());
    in->append(input, 0, n);
    input.erase(0, n);
    if (state == State::Open && gone && input.empty()) {
      *error = "closed the connection";
      state = State::Closed;
    }
    return state;
  }
  // Write fails unless the pipe is open. Otherwise it keeps the raw bytes and feeds them one at a
  // time through a KISS deframer. Every complete KISS frame, parameters included, goes into kiss,
  // and only data frames go to on_frame, which is how the test's stations hear the side.
  bool Write(std::string_view bytes, std::string* error) override {
    if (state != State::Open) {
      *error = "not open";
      return false;
    }
    written.append(bytes);
    for (char c : bytes) {
      if (!deframer.Push(static_cast<uint8_t>(c))) continue;
      kiss.push_back({deframer.type(), std::string(deframer.payload())});
      if (deframer.command() == ax25::KissCommand::Data && on_frame)
        on_frame(std::string(deframer.payload()));
    }
    return true;
  }
  // Due tells Pass that unread input is waiting, so the clock doesn't move while bytes are still
  // to be read.
  bool Due() const override { return state == State::Open && !input.empty(); }
  // Close clears gone, so a later Open with refuse unset gives a working pipe again.
  void Close() override {
    state = State::Closed;
    gone = false;
  }
  std::string Where() const override { return "the test's TNC"; }

  // Frames the side wrote to the TNC, each as a KISS type and payload.
  struct Kiss {
    uint8_t type;
    std::string payload;
  };
  std::vector<Kiss> kiss;
  std::string written;
  std::string input;
  ax25::KissDeframer deframer;
  std::function<void(const std::string&)> on_frame;
  // The pipe starts closed, so the side must Open it before any Write succeeds.
  State state = State::Closed;
  bool refuse = false;
  bool gone = false;
  int opens = 0;
};

// A radio user: an AX.25 station of its own on the air of the pipe.
class User : public ax25::StationHost {
 public:
  // Each user has its own station, configured with only its own call, and reads the fixture's
  // millisecond clock through now_ms.
  User(FakePipe& pipe, const char* call, int64_t* now_ms) : pipe_(pipe), now_(now_ms), call_(Call(call)) {
    ax25::StationConfig c;
    c.calls.push_back(call_);
    station = std::make_unique<ax25::Station>(*this, c);
  }
  // Nobody hears the air while the side's TNC is away.
  void Transmit(std::string_view frame) override {
    // A frame goes out as KISS data on TNC port 0, queued as input that the side reads on its next
    // Poll.
    if (pipe_.state == BytePipe::State::Open) pipe_.input += ax25::KissData(0, frame);
  }
  void LinkUp(int, const Callsign&, const Callsign&) override { up = true; }
  void LinkData(int, std::string_view bytes) override { received.append(bytes); }
  // down stays set and reason is kept after the link ends, so tests can check why it ended.
  void LinkDown(int, ax25::DownReason r) override {
    up = false;
    down = true;
    reason = r;
  }
  // The frames of the air: ours are not heard by ourselves.
  void Hear(const std::string& frame) { station->Receive(frame, *now_); }

  // Connect rebuilds the station from its current config with the chosen AX.25 version, which
  // drops the earlier station and its links. It then starts a connect to the given call, and id
  // keeps the link that Send uses.
  void Connect(const char* to = "Q0SRV", bool v22 = true) {
    ax25::StationConfig c = station->config();
    c.params.v22 = v22;
    station = std::make_unique<ax25::Station>(*this, c);
    id = station->Connect(Call(to), call_, {}, *now_);
  }
  // An ASSERT in a void helper returns only from the helper, so a failed send marks the test
  // failed but the caller goes on.
  void Send(const std::string& text) { ASSERT_TRUE(station->Send(id, text, *now_)); }

  std::unique_ptr<ax25::Station> station;
  int id = -1;
  bool up = false, down = false;
  ax25::DownReason reason = ax25::DownReason::Released;
  std::string received;

 private:
  FakePipe& pipe_;
  int64_t* now_;
  Callsign call_;
};

class KissSideTest : public ::testing::Test {
 protected:
  // The greeting is set once for the fixture's TNC, and tests wait for this text as the sign that
  // a link is up and greeted.
  KissSideTest() {
    Text r;
    tnc.Transact(0, KindCommand, "U1 Welcome to the database", r);
  }

  // Start may run more than once in a test. Each call replaces the side and its pipe with new
  // ones, defaults the call to Q0SRV, and runs one Pass so the side opens the pipe and sends its
  // parameters.
  void Start(KissSettings s = {}) {
    s.name = "VHF";
    if (s.call.empty()) s.call = "Q0SRV";
    side.reset();  // the old side lets go of the TNC first
    auto p = std::make_unique<FakePipe>();
    pipe = p.get();
    // Each data frame the side writes is heard by every user and then kept in frames.
    pipe->on_frame = [this](const std::string& f) {
      for (User* u : users) u->Hear(f);
      frames.push_back(f);
    };
    side = std::make_unique<KissSide>(
        tnc, s, [this](std::string_view line) { log.emplace_back(line); }, std::move(p));
    std::string err;
    ASSERT_TRUE(side->Start(&err)) << err;
    Pass();
  }
  // A user holds a reference to the pipe current when it is added, so it must be added after the
  // Start whose pipe it uses. owned keeps users alive, while users lists those that hear frames.
  User& AddUser(const char* call) {
    owned.push_back(std::make_unique<User>(*pipe, call, &now_ms));
    users.push_back(owned.back().get());
    return *owned.back();
  }

  // One pass of the main loop: the side's work, the users' timers, then
  // the virtual clock moves to the next due time (at most 10 ms on).
  void Pass() {
    side->Service();
    // now_ms is refreshed so the users' timers run on the same clock the side just used.
    now_ms = fake.poller.NowUs() / 1000;
    for (User* u : users) u->station->Tick(now_ms);
    const int64_t now = fake.poller.NowUs();
    // For example, with now at 5,000,000 µs and the side due at 5,003,000 µs, until becomes
    // 5,003,000. A due time in the past is raised to now, and a negative due leaves the 10 ms
    // step.
    int64_t until = now + 10'000;
    const int64_t due = side->NextDueUs();
    if (due >= 0) until = std::min(until, std::max(due, now));
    // Pending pipe input keeps time still, so the bytes are read before any timer fires.
    if (pipe->Due()) until = now;
    if (until > now) {
      fake.poller.Advance(until - now);
      still = 0;
    } else if (++still > 1000) {
      // The side says it has work at once, pass after pass: it spins.
      ADD_FAILURE() << "the side is due at once for 1000 passes\n" << Log();
      // Moving 1 ms after the failure lets the run reach its limit instead of looping forever.
      fake.poller.Advance(1000);
      still = 0;
    }
    now_ms = fake.poller.NowUs() / 1000;
  }
  // done is checked before each pass and once more after the time limit, so a condition that turns
  // true on the last pass still counts. The default limit is 120 s of virtual time.
  bool RunUntil(const std::function<bool()>& done, int64_t limit_us = 120'000'000) {
    const int64_t end = fake.poller.NowUs() + limit_us;
    while (fake.poller.NowUs() < end) {
      if (done()) return true;
      Pass();
    }
    return done();
  }
  // RunFor can overshoot its end by up to one step of at most 10 ms.
  void RunFor(int64_t us) {
    const int64_t end = fake.poller.NowUs() + us;
    RunUntil([&] { return fake.poller.NowUs() >= end; });
  }

  // Poll returns an empty string for RcNothing, so polls can be concatenated. Otherwise it returns
  // the code and text, e.g. "3:(1) CONNECTED to N0BBB" for link status or "7:/1,SMITH\r" for user
  // data.
  std::string Poll(int channel) {
    Text r;
    int16_t rc = tnc.Transact(static_cast<uint8_t>(channel), KindCommand, "G", r);
    return rc == RcNothing ? std::string() : std::to_string(rc) + ":" + r.str();
  }
  void ToUser(int channel, const std::string& text) {
    // Text goes out in info transactions of at most 128 bytes, e.g. 300 bytes as 128, 128 and 44,
    // and each must be accepted with RcNothing.
    for (std::size_t at = 0; at < text.size(); at += 128) {
      Text r;
      ASSERT_EQ(tnc.Transact(static_cast<uint8_t>(channel), KindInfo, text.substr(at, 128), r), RcNothing)
          << r.str();
    }
  }
  // Command ignores both the return code and the reply.
  void Command(int channel, const std::string& command) {
    Text r;
    tnc.Transact(static_cast<uint8_t>(channel), KindCommand, command, r);
  }
  std::string Log() const {
    std::string s;
    for (const std::string& l : log) s += l + "\n";
    return s;
  }
  // LogCount counts log lines that contain part, at most once per line.
  int LogCount(const std::string& part) const {
    int n = 0;
    for (const std::string& l : log) n += l.find(part) != std::string::npos;
    return n;
  }
  // The side's frames, decoded (I and S frames as the link's modulo says;
  // U frames read the same under either).
  std::vector<Frame> Sent(FrameType type, int modulo = 8) const {
    std::vector<Frame> r;
    for (const std::string& bytes : frames) {
      Frame f;
      if (ax25::DecodeFrame(bytes, modulo, &f) && f.type == type) r.push_back(f);
    }
    return r;
  }

  FakePlatform fake;
  InprocTnc tnc{4, "Q0SRV"};
  int64_t now_ms = 0;
  int still = 0;  // passes in a row without time moving
  FakePipe* pipe = nullptr;
  std::vector<std::string> frames;
  std::vector<std::string> log;
  std::vector<std::unique_ptr<User>> owned;
  std::vector<User*> users;
  std::unique_ptr<KissSide> side;  // last: it logs as it goes
};

TEST(KissAttachTest, ParametersOfTheAttachLine) {
  // A case with a null error must parse. A case with an error must fail with exactly that message;
  // e.g. MAXFRAME=7 is accepted while MAXFRAME=8 is refused.
  struct Case {
    const char* line;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"TYPE=KISS HOST=10.0.0.2:8100 CALL=Q0SRV-2", nullptr},
      {"TYPE=KISS HOST=127.0.0.1 CALL=Q0SRV", nullptr},
      {"TYPE=KISS PORT=2 BAUD=9600 CALL=Q0SRV RADIO=1 PACLEN=200 MAXFRAME=7", nullptr},
      {"TYPE=KISS HOST=[::1]:8001 CALL=Q0SRV TXDELAY=30 PERSIST=63 SLOTTIME=10 TXTAIL=2 FULLDUPLEX=0",
       nullptr},
      {"TYPE=KISS HOST=127.0.0.1:8001", "Error: CALL= not specified correctly"},
      {"TYPE=KISS HOST=127.0.0.1:8001 CALL=TOOLONGCALL", "Error: CALL= not specified correctly"},
      {"TYPE=KISS CALL=Q0SRV", "Error: PORT= not specified correctly"},
      {"TYPE=KISS CALL=Q0SRV PORT=2", "Error: BAUD= not specified correctly"},
      {"TYPE=KISS CALL=Q0SRV PORT=0 BAUD=9600", "Error: PORT= not specified correctly"},
      {"TYPE=KISS CALL=Q0SRV HOST=:8001", "Error: HOST= not specified correctly"},
      {"TYPE=KISS CALL=Q0SRV HOST=H RADIO=16", "Error: RADIO= not specified correctly"},
      {"TYPE=KISS CALL=Q0SRV HOST=H PACLEN=0", "Error: PACLEN= not specified correctly"},
      {"TYPE=KISS CALL=Q0SRV HOST=H MAXFRAME=8", "Error: MAXFRAME= not specified correctly"},
      {"TYPE=KISS CALL=Q0SRV HOST=H TXDELAY=256", "Error: TXDELAY= not specified correctly"},
      {"TYPE=KISS CALL=Q0SRV HOST=H SLOTTIME=X", "Error: SLOTTIME= not specified correctly"},
  };
  for (const Case& c : cases) {
    KissSettings s;
    std::string error;
    const bool ok = ParseKissAttach(c.line, &s, &error);
    EXPECT_EQ(ok, c.error == nullptr) << c.line << ": " << error;
    if (c.error) {
      EXPECT_EQ(error, c.error) << c.line;
    }
  }
  // One settings object is reused for three lines. The later checks show that the call is
  // upper-cased, MONITORON sets monitor, and TNC parameters not given read -1.
  KissSettings s;
  std::string error;
  ASSERT_TRUE(ParseKissAttach("TYPE=KISS HOST=10.0.0.2:8100 CALL=q0srv-2 MONITORON", &s, &error));
  EXPECT_TRUE(s.tcp);
  EXPECT_EQ(s.host, "10.0.0.2");
  EXPECT_EQ(s.tcp_port, 8100);
  EXPECT_EQ(s.call, "Q0SRV-2");
  EXPECT_TRUE(s.monitor);
  EXPECT_EQ(s.txdelay, -1);
  // A HOST without a port gets port 8001.
  ASSERT_TRUE(ParseKissAttach("TYPE=KISS HOST=127.0.0.1 CALL=Q0SRV", &s, &error));
  EXPECT_EQ(s.tcp_port, 8001);
  ASSERT_TRUE(
      ParseKissAttach("TYPE=KISS PORT=2 BAUD=4800 CALL=Q0SRV RADIO=1 TXDELAY=25 TXTAIL=3", &s, &error));
  EXPECT_FALSE(s.tcp);
  EXPECT_EQ(s.serial_port, 2);
  EXPECT_EQ(s.baud, 4800);
  EXPECT_EQ(s.radio, 1);
  EXPECT_EQ(s.txdelay, 25);
  EXPECT_EQ(s.txtail, 3);
  EXPECT_EQ(s.persist, -1);
}

TEST_F(KissSideTest, TheTncParametersGoOutWhenThePipeOpens) {
  KissSettings s;
  s.radio = 2;
  s.txdelay = 30;
  s.persist = 63;
  s.slottime = 10;
  s.txtail = 2;
  s.fullduplex = 0;
  Start(s);
  ASSERT_TRUE(side->ready()) << Log();
  // Five one-byte parameter frames go out in the order TXDELAY, PERSIST, SLOTTIME, TXTAIL,
  // FULLDUPLEX. Each KISS type byte carries radio port 2 in its high nibble and the command 1 to 5
  // in its low nibble, hence 0x21 to 0x25.
  ASSERT_EQ(pipe->kiss.size(), 5u);
  const uint8_t want[5][2] = {{0x21, 30}, {0x22, 63}, {0x23, 10}, {0x24, 2}, {0x25, 0}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(pipe->kiss[i].type, want[i][0]) << i;
    EXPECT_EQ(pipe->kiss[i].payload, std::string(1, static_cast<char>(want[i][1]))) << i;
  }
  // None given: none sent.
  Start();
  // kiss belongs to the new pipe that this Start created, so it holds only what the second side
  // sent.
  EXPECT_TRUE(pipe->kiss.empty());
}

TEST_F(KissSideTest, AStationIsGreetedAndItsLinesGoBothWaysOnV22AndV20) {
  // Both rounds share the fixture. Each Start gives a fresh side and pipe, and clearing users at
  // the end keeps the old user from hearing the new pipe.
  for (bool v22 : {true, false}) {
    SCOPED_TRACE(v22 ? "v2.2" : "v2.0");
    Start();
    User& u = AddUser("N0BBB");
    u.Connect("Q0SRV", v22);
    ASSERT_TRUE(RunUntil([&] { return u.received == "Welcome to the database"; })) << Log();
    EXPECT_EQ(Poll(1), "3:(1) CONNECTED to N0BBB");
    EXPECT_EQ(LogCount(std::string("N0BBB connected (AX.25 ") + (v22 ? "2.2" : "2.0") + ") on channel 1"), 1)
        << Log();
    // The v2.2 link runs modulo 128, the v2.0 link modulo 8.
    EXPECT_EQ(side->station()->Links()[0]->modulo, v22 ? 128 : 8);

    // Lines however cut into frames: CR, CR LF and LF end a line.
    u.Send("/1,SM");
    u.Send("ITH\r\nL 1\n");
    std::string got;
    // got collects the text of every poll, so both lines must arrive, each ending in a single CR
    // whatever the user sent, before the wait ends.
    ASSERT_TRUE(RunUntil([&] { return (got += Poll(1)).find("L 1") != std::string::npos; })) << Log();
    EXPECT_EQ(got, "7:/1,SMITH\r7:L 1\r");

    // The server's disconnect: every byte arrives before the link ends.
    ToUser(1, "73 de Q0SRV\r");
    // No pass runs between the info and the D, so the reply is still queued in the side when the
    // disconnect is asked for.
    Command(1, "D");
    // The TNC reports the disconnect at once, before anything has gone out on the air.
    EXPECT_EQ(Poll(1), "3:(1) DISCONNECTED fm N0BBB");
    ASSERT_TRUE(RunUntil([&] { return u.down && side->links() == 0; })) << Log();
    EXPECT_EQ(u.reason, ax25::DownReason::PeerReleased);
    EXPECT_EQ(u.received, "Welcome to the database73 de Q0SRV\r");
    users.clear();
  }
}

TEST_F(KissSideTest, ALongReplyIsHeldUntilTheLinksWindowHasRoomAndArrivesExactlyOnce) {
  KissSettings s;
  s.paclen = 100;
  s.maxframe = 2;  // 4 frames on a 2.2 link: 400 bytes in flight at most
  Start(s);
  User& u = AddUser("N0BBB");
  u.Connect();
  ASSERT_TRUE(RunUntil([&] { return u.up && !u.received.empty(); })) << Log();
  std::string reply;
  // The loop builds numbered entries until the reply just passes 3000 bytes.
  for (int i = 1; reply.size() < 3000; ++i)
    reply += "Entry " + std::to_string(i) + ": SMITH, JOHN, 1 MAIN ST\r";
  ToUser(1, reply);
  EXPECT_EQ(side->Backlog(1), reply.size());  // nothing given to the link before the side's pass
  std::size_t most_queued = 0, most_held = 0;
  ASSERT_TRUE(RunUntil([&] {
    most_queued = std::max(most_queued, side->station()->Queued(side->station()->Links()[0]->id));
    most_held = std::max(most_held, side->Backlog(1));
    // 23 is the length of the greeting, which arrives before the reply.
    return u.received.size() >= reply.size() + 23;
  })) << Log();
  EXPECT_EQ(u.received, "Welcome to the database" + reply);
  // The link never held more than 400 bytes, while the side's backlog held over 2000 at some
  // point, so the side feeds the link only as its window opens.
  EXPECT_LE(most_queued, 400u);
  EXPECT_GT(most_held, 2000u);
  EXPECT_EQ(side->Backlog(1), 0u);
  const std::vector<Frame> sent = Sent(FrameType::I, 128);
  EXPECT_GE(sent.size(), 31u);
  for (const Frame& f : sent) EXPECT_LE(f.info.size(), 100u);
}

// This test builds its own side on a one-channel TNC with users = 1 instead of using Start, so the
// second station finds no free channel.
TEST_F(KissSideTest, AStationFindingEveryChannelBusyGetsDm) {
  InprocTnc one(1, "Q0SRV");
  Text r;
  one.Transact(0, KindCommand, "U1 Welcome", r);
  KissSettings s;
  s.name = "VHF";
  s.call = "Q0SRV";
  s.users = 1;
  auto p = std::make_unique<FakePipe>();
  pipe = p.get();
  pipe->on_frame = [this](const std::string& f) {
    for (User* u : users) u->Hear(f);
    frames.push_back(f);
  };
  side = std::make_unique<KissSide>(
      one, s, [this](std::string_view line) { log.emplace_back(line); }, std::move(p));
  std::string err;
  ASSERT_TRUE(side->Start(&err));
  User& a = AddUser("N0AAA");
  User& b = AddUser("N0BBB");
  a.Connect();
  ASSERT_TRUE(RunUntil([&] { return a.up; })) << Log();
  b.Connect();
  ASSERT_TRUE(RunUntil([&] { return b.down; })) << Log();
  EXPECT_EQ(b.reason, ax25::DownReason::Refused);
  EXPECT_TRUE(a.up);
  // The only DM is the refusal to N0BBB, and N0AAA's link stays up.
  EXPECT_EQ(Sent(FrameType::DM).size(), 1u);
  EXPECT_EQ(LogCount("N0BBB connected with every channel busy: refused (DM)"), 1) << Log();
  // side refers to the local TNC one, which is destroyed when the test body ends, so side must go
  // first.
  side.reset();
}

TEST_F(KissSideTest, AConnectThroughDigipeatersIsAnsweredOnTheReversedPath) {
  Start();
  Frame sabm;
  sabm.dest = Call("Q0SRV");
  sabm.src = Call("N0BBB");
  sabm.ndigis = 2;
  sabm.digis[0] = Call("DIGI1");
  sabm.digis[1] = Call("DIGI2");
  sabm.type = FrameType::SABME;
  sabm.pf = true;
  // Not yet through the second digipeater: not for us yet.
  sabm.repeated[0] = true;
  // A SABME whose digipeater path is not yet fully repeated gets no answer.
  pipe->input += ax25::KissData(0, ax25::EncodeFrame(sabm, 8));
  RunFor(100'000);
  EXPECT_TRUE(Sent(FrameType::UA).empty());
  // Through both.
  sabm.repeated[1] = true;
  pipe->input += ax25::KissData(0, ax25::EncodeFrame(sabm, 8));
  RunFor(100'000);
  const std::vector<Frame> ua = Sent(FrameType::UA);
  ASSERT_EQ(ua.size(), 1u);
  EXPECT_EQ(ua[0].dest, Call("N0BBB"));
  EXPECT_EQ(ua[0].src, Call("Q0SRV"));
  ASSERT_EQ(ua[0].ndigis, 2);
  // The UA goes back through DIGI2 then DIGI1 with the repeated flags cleared.
  EXPECT_EQ(ua[0].digis[0], Call("DIGI2"));
  EXPECT_EQ(ua[0].digis[1], Call("DIGI1"));
  EXPECT_FALSE(ua[0].repeated[0] || ua[0].repeated[1]);
  EXPECT_EQ(Poll(1), "3:(1) CONNECTED to N0BBB");
  // The greeting goes the same way.
  const std::vector<Frame> i = Sent(FrameType::I, 128);
  ASSERT_FALSE(i.empty());
  EXPECT_EQ(i[0].ndigis, 2);
  EXPECT_EQ(i[0].digis[0], Call("DIGI2"));
}

TEST_F(KissSideTest, OtherTrafficIsNotAnsweredAndIsShownOnlyWhenAskedFor) {
  for (bool monitor : {false, true}) {
    KissSettings s;
    s.monitor = monitor;
    Start(s);
    // The log is cleared so that only this round's lines are counted.
    log.clear();
    Frame f;
    f.dest = Call("N0CCC");
    f.src = Call("N0BBB");
    f.type = FrameType::SABME;
    f.pf = true;
    // A connect to another call.
    pipe->input += ax25::KissData(0, ax25::EncodeFrame(f, 8));
    f.dest = Call("Q0SRV");
    f.type = FrameType::UI;
    f.info = "a beacon to us";
    pipe->input += ax25::KissData(0, ax25::EncodeFrame(f, 8));
    // A frame on another radio port of the TNC, and a command frame.
    f.type = FrameType::SABME;
    pipe->input += ax25::KissData(1, ax25::EncodeFrame(f, 8));
    // A TXDELAY command coming from the TNC, not data.
    pipe->input += ax25::KissParam(0, ax25::KissCommand::TxDelay, 5);
    RunFor(100'000);
    // None of the four inputs gets any frame in reply.
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(LogCount("heard N0BBB>N0CCC"), monitor ? 1 : 0) << Log();
    EXPECT_EQ(LogCount("a beacon to us"), monitor ? 1 : 0) << Log();
    // frames_in of 2 matches the two data frames on port 0.
    EXPECT_EQ(side->station()->frames_in, 2);
  }
}

TEST_F(KissSideTest, BrokenInputIsDroppedAndLogged) {
  Start();
  // Longer than the largest frame, then garbage in the address field, then
  // a good connect: only the last is answered.
  pipe->input += ax25::KissData(0, std::string(ax25::kKissMaxPayload + 10, 'x'));
  pipe->input += ax25::KissData(0, "\x01\x02\x03");
  User& u = AddUser("N0BBB");
  u.Connect();
  ASSERT_TRUE(RunUntil([&] { return u.up; })) << Log();
  EXPECT_EQ(side->deframer().too_long, 1);
  EXPECT_EQ(LogCount("KISS frame longer than"), 1) << Log();
  EXPECT_EQ(LogCount("AX.25 frame dropped"), 1) << Log();
}

TEST_F(KissSideTest, TheBeaconIsAUiFrame) {
  Start();
  Text r;
  // Info on channel 0 goes out as a UI frame to CQ from the side's call, with the no-layer-3 PID.
  tnc.Transact(0, KindInfo, "VORN/Data database Q0SRV", r);
  const std::vector<Frame> ui = Sent(FrameType::UI);
  ASSERT_EQ(ui.size(), 1u);
  EXPECT_EQ(ui[0].dest, Call("CQ"));
  EXPECT_EQ(ui[0].src, Call("Q0SRV"));
  EXPECT_EQ(ui[0].info, "VORN/Data database Q0SRV");
  EXPECT_EQ(ui[0].pid, ax25::kPidNoLayer3);
}

TEST_F(KissSideTest, TheTncAwayHangsUpItsStationsAndIsOpenedAgainAfterAGrowingPause) {
  Start();
  User& u = AddUser("N0BBB");
  u.Connect();
  ASSERT_TRUE(RunUntil([&] { return u.up && !u.received.empty(); })) << Log();
  EXPECT_EQ(Poll(1), "3:(1) CONNECTED to N0BBB");
  log.clear();
  // gone closes the pipe once its input is drained, and refuse makes every reopen fail until it is
  // cleared.
  pipe->gone = true;
  pipe->refuse = true;
  // One pass is enough for the side to see the close, hang up the station and report it to the
  // TNC.
  Pass();
  EXPECT_FALSE(side->ready());
  EXPECT_EQ(Poll(1), "3:(1) DISCONNECTED fm N0BBB");
  EXPECT_EQ(
      LogCount("the TNC at the test's TNC closed the connection; 1 station hung up; trying again in 1 s"), 1)
      << Log();
  RunFor(6'000'000);  // tries at 1 s and 3 s; the next is at 7 s
  EXPECT_EQ(LogCount("cannot open the TNC at the test's TNC: refused; trying again in 2 s"), 1) << Log();
  // Each refused try doubles the pause, so within 6 s the 8 s message has not yet appeared.
  EXPECT_EQ(LogCount("trying again in 4 s"), 1) << Log();
  EXPECT_EQ(LogCount("trying again in 8 s"), 0) << Log();
  pipe->refuse = false;
  // Up to 20 s of virtual time is allowed for the try at 7 s to succeed.
  ASSERT_TRUE(RunUntil([&] { return side->ready(); }, 20'000'000)) << Log();
  // The station's link layer finds out by itself; it connects again.
  u.Connect();
  ASSERT_TRUE(RunUntil([&] { return u.up && Poll(1) == "3:(1) CONNECTED to N0BBB"; })) << Log();
}

TEST_F(KissSideTest, StopEndsEveryLink) {
  Start();
  User& u = AddUser("N0BBB");
  u.Connect();
  ASSERT_TRUE(RunUntil([&] { return u.up; })) << Log();
  side->Stop();
  // Stop needs no pass: the DISC for the one link, the Stopped phase and the closed pipe are all
  // in place when it returns.
  EXPECT_EQ(Sent(FrameType::DISC).size(), 1u);
  EXPECT_EQ(side->phase(), KissSide::Phase::Stopped);
  EXPECT_EQ(pipe->state, BytePipe::State::Closed);
}

// The serial pipe: a TNC on serial port 2 of the serial service.
TEST(KissSerialTest, FramesGoThroughTheSerialPort) {
  FakePlatform fake;
  InprocTnc tnc(4, "Q0SRV");
  KissSettings s;
  s.name = "SER";
  s.call = "Q0SRV";
  // With tcp false, the side uses serial_port and baud instead of a host.
  s.tcp = false;
  s.serial_port = 2;
  s.baud = 9600;
  s.persist = 63;
  // No pipe and no logger are given here, and the frames appear in the fake platform's serial
  // buffers, where port 2 is index 1.
  KissSide side(tnc, s);
  std::string err;
  ASSERT_TRUE(side.Start(&err)) << err;
  // This first Service opens the port and sends the PERSIST parameter.
  side.Service();
  ASSERT_TRUE(side.ready());
  Frame f;
  f.dest = Call("Q0SRV");
  f.src = Call("N0BBB");
  f.type = FrameType::SABM;
  f.pf = true;
  for (char c : ax25::KissData(0, ax25::EncodeFrame(f, 8)))
    fake.serial.rx[1].push_back(static_cast<uint8_t>(c));
  // A single Service reads the SABM and writes the UA.
  side.Service();
  ax25::KissDeframer d;
  std::vector<Frame> out;
  std::vector<uint8_t> types;
  for (uint8_t b : fake.serial.tx[1]) {
    if (!d.Push(b)) continue;
    types.push_back(d.type());
    Frame g;
    if (d.command() == ax25::KissCommand::Data && ax25::DecodeFrame(d.payload(), 8, &g)) out.push_back(g);
  }
  // At least two frames: the parameter frame and the UA.
  ASSERT_GE(types.size(), 2u);
  EXPECT_EQ(types[0], 0x02);  // P first, at the opening
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0].type, FrameType::UA);
  EXPECT_EQ(out[0].dest, Call("N0BBB"));
  // Channel 1 of the TNC now belongs to N0BBB.
  EXPECT_EQ(tnc.firmware().CallOf(1), "N0BBB");
}

// The TCP pipe: a TNC on a real loopback socket that takes the side, is
// gone, and is back.
TEST(KissTcpTest, TheTncOnTcpGoneAndBack) {
  FakePlatform fake;
  fake.poller.real_wait_ms = 2;
  InprocTnc tnc(4, "Q0SRV");
  Network& net = *Plat().network;
  std::string err;
  // Port 0 lets the system choose a free port, which LocalPort reads back.
  int listener = net.Listen("127.0.0.1", 0, &err);
  ASSERT_GE(listener, 0) << err;
  const int port = net.LocalPort(listener);
  KissSettings s;
  s.name = "TCP";
  s.call = "Q0SRV";
  s.tcp_port = port;
  s.txdelay = 25;
  std::vector<std::string> log;
  KissSide side(tnc, s, [&](std::string_view line) { log.emplace_back(line); });
  ASSERT_TRUE(side.Start(&err)) << err;
  // pass runs the side once, then waits until its next due time or at most 20 ms.
  auto pass = [&] {
    side.Service();
    const int64_t now = fake.poller.NowUs();
    int64_t until = now + 20'000;
    const int64_t due = side.NextDueUs();
    if (due >= 0) until = std::min(until, std::max(due, now));
    fake.poller.WaitUntil(until);
  };
  int client = -1;
  auto accept = [&] {
    for (int i = 0; i < 500 && client < 0; ++i) {
      pass();
      client = net.Accept(listener, nullptr);
    }
    return client >= 0;
  };
  // read_all stops once want bytes have arrived or after 500 passes, and it may return more than
  // want.
  auto read_all = [&](std::size_t want) {
    std::string got;
    for (int i = 0; i < 500 && got.size() < want; ++i) {
      pass();
      char buf[256];
      long n = net.Read(client, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  };
  ASSERT_TRUE(accept());
  for (int i = 0; i < 200 && !side.ready(); ++i) pass();
  ASSERT_TRUE(side.ready());
  // The only parameter given, TXDELAY 25, arrives as one four-byte KISS frame.
  EXPECT_EQ(read_all(4), ax25::KissParam(0, ax25::KissCommand::TxDelay, 25));

  // A frame through the socket reaches the link layer.
  Frame f;
  ASSERT_TRUE(Callsign::Parse("Q0SRV", &f.dest));
  ASSERT_TRUE(Callsign::Parse("N0BBB", &f.src));
  f.type = FrameType::SABM;
  f.pf = true;
  const std::string kiss = ax25::KissData(0, ax25::EncodeFrame(f, 8));
  ASSERT_EQ(net.Write(client, kiss.data(), kiss.size()), static_cast<long>(kiss.size()));
  ax25::KissDeframer d;
  std::string answer = read_all(3);
  Frame ua;
  bool got = false;
  for (char c : answer)
    if (d.Push(static_cast<uint8_t>(c))) got = ax25::DecodeFrame(d.payload(), 8, &ua);
  ASSERT_TRUE(got) << answer.size();
  EXPECT_EQ(ua.type, FrameType::UA);

  // Gone: the station is hung up, and the side connects again.
  net.Close(client);
  client = -1;
  // The loop runs passes until the side notices that the socket has closed.
  for (int i = 0; i < 200 && side.ready(); ++i) pass();
  EXPECT_FALSE(side.ready());
  std::string lines;
  for (const std::string& l : log) lines += l + "\n";
  EXPECT_NE(lines.find("closed the connection; 1 station hung up; trying again in 1 s"), std::string::npos)
      << lines;
  // The side connects again after its 1 s pause, and a new accept takes it.
  ASSERT_TRUE(accept());
  for (int i = 0; i < 200 && !side.ready(); ++i) pass();
  EXPECT_TRUE(side.ready());
  side.Stop();
  net.Close(client);
  net.Close(listener);
}

}  // namespace
}  // namespace vorn
