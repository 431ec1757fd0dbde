// The telnet listener with real loopback sockets: the side in the test's
// one thread on the fake poller (real descriptors polled, the clock
// virtual), an in-process TNC whose host side the test plays with a few
// host-mode transactions, and clients that are plain TCP sockets.
#include "links/telnet.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "links/hostmode.h"
#include "links/logins.h"
#include "support/fixture.h"

namespace vorn {
namespace {

using namespace telnet;
using namespace std::string_literals;

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

std::size_t OpenDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A TCP client of the listener.
struct Client {
  explicit Client(int port) {
    std::string error;
    handle = Plat().network->Connect("127.0.0.1", port, &error);
    EXPECT_GE(handle, 0) << error;
  }
  ~Client() { Hang(); }
  void Hang() {
    if (handle >= 0) Plat().network->Close(handle);
    handle = -1;
  }
  void Send(std::string_view bytes) {
    while (!bytes.empty() && handle >= 0) {
      long n = Plat().network->Write(handle, bytes.data(), bytes.size());
      if (n < 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
      if (n == 0) return;  // full: the test sends what fits
    }
  }
  void Pull() {
    char buf[8192];
    while (handle >= 0 && !closed) {
      long n = Plat().network->Read(handle, buf, sizeof buf);
      if (n == -1) return;
      if (n <= 0) {
        closed = true;
        return;
      }
      got.append(buf, static_cast<std::size_t>(n));
    }
  }
  bool Has(std::string_view text) const { return got.find(text) != std::string::npos; }
  int handle = -1;
  std::string got;
  bool closed = false;
};

class TelnetTest : public VornTest {
 protected:
  TelnetTest() { fake.poller.real_wait_ms = 2; }
  ~TelnetTest() override { side.reset(); }

  bool Start(TelnetOptions o = {}, std::string* error = nullptr) {
    o.log = [this](std::string_view line) { log.emplace_back(line); };
    side.reset();
    side = std::make_unique<TelnetSide>(tnc, std::move(o));
    std::string e;
    bool ok = side->Start(&e);
    if (error) *error = e;
    EXPECT_TRUE(ok || error) << e;
    if (ok) {
      Text r;
      tnc.Transact(0, KindCommand, "U1 Q0SRV node", r);
    }
    return ok;
  }

  // The server's side: a "G" on every channel; a station that connects is
  // greeted, a line is answered, BYE disconnects.
  void Host() {
    for (int ch = 1; ch <= tnc.firmware().channels; ++ch) {
      Text r;
      int16_t code;
      while ((code = tnc.Transact(static_cast<uint8_t>(ch), KindCommand, "G", r)) != RcNothing) {
        const std::string text = r.str();
        if (code == RcLinkStatus) {
          status.push_back(text);
          if (text.find("CONNECTED to") != std::string::npos && text.find("DIS") == std::string::npos)
            tnc.Transact(static_cast<uint8_t>(ch), KindInfo, "Welcome\r>", r);
        } else if (code == RcUserData) {
          lines[ch].push_back(text);
          if (text == "BYE\r") {
            tnc.Transact(static_cast<uint8_t>(ch), KindInfo, "73\r", r);
            tnc.Transact(static_cast<uint8_t>(ch), KindCommand, "D", r);
          } else {
            tnc.Transact(static_cast<uint8_t>(ch), KindInfo, "ok\r>", r);
          }
        } else {
          break;
        }
      }
    }
  }

  // Passes of the loop (the side's work, the host, the wait) until `done`,
  // at most `passes`; each wait moves the virtual clock by at most `step_us`.
  bool Pump(const std::function<bool()>& done, int passes = 2000, int64_t step_us = 50'000) {
    for (int i = 0; i < passes; ++i) {
      side->Service();
      if (host_on) Host();
      for (Client* c : clients) c->Pull();
      max_connections = std::max(max_connections, side->connections());
      if (done()) return true;
      int64_t deadline = fake.poller.NowUs() + step_us;
      int64_t due = side->NextDueUs();
      if (due >= 0 && due < deadline) deadline = due;
      fake.poller.WaitUntil(deadline);
    }
    return done();
  }

  Client& Connect() {
    owned.push_back(std::make_unique<Client>(side->port()));
    clients.push_back(owned.back().get());
    return *owned.back();
  }
  bool Wait(Client& c, std::string_view text) {
    return Pump([&] { return c.Has(text); });
  }
  bool WaitClosed(Client& c) {
    return Pump([&] { return c.closed; });
  }
  // Connects and logs in without a password.
  Client& LoggedIn(std::string_view call) {
    Client& c = Connect();
    EXPECT_TRUE(Wait(c, "Call sign: "));
    c.Send(std::string(call) + "\r\n");
    EXPECT_TRUE(Wait(c, "Welcome\r\n>"));
    return c;
  }
  bool Logged(std::string_view part) const {
    for (const std::string& l : log)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  void UsersFile(const std::string& call, const std::string& password) {
    ASSERT_EQ(SetUserHash("USERS.PWD", call, HashPassword(password)), 0);
  }

  InprocTnc tnc{4, "Q0SRV"};
  std::unique_ptr<TelnetSide> side;
  std::vector<std::string> log;
  std::vector<std::string> status;
  std::map<int, std::vector<std::string>> lines;
  std::vector<std::unique_ptr<Client>> owned;
  std::vector<Client*> clients;
  std::size_t max_connections = 0;
  bool host_on = true;  // the server polls the TNC
};

TEST(TelnetAttachTest, ParametersOfTheAttachLine) {
  struct Case {
    const char* line;
    bool ok;
    const char* address;
    int port;
    int users;
    int remote_delete;
  };
  const Case cases[] = {
      {"TYPE=TELNET LISTEN=4000", true, "127.0.0.1", 4000, 10, -1},
      {"TYPE=TELNET LISTEN=0.0.0.0:23 USERS=3 DELETEON", true, "0.0.0.0", 23, 3, 1},
      {"TYPE=TELNET LISTEN=[::1]:4000 DELETEOFF USERS=1", true, "[::1]", 4000, 1, 0},
      {"type=telnet listen=10.1.2.3:65535", true, "10.1.2.3", 65535, 10, -1},
      {"TYPE=TELNET LISTEN=0", true, "127.0.0.1", 0, 10, -1},
      {"TYPE=TELNET", false, "", 0, 0, 0},
      {"TYPE=TELNET LISTEN=", false, "", 0, 0, 0},
      {"TYPE=TELNET LISTEN=65536", false, "", 0, 0, 0},
      {"TYPE=TELNET LISTEN=HOST", false, "", 0, 0, 0},
      {"TYPE=TELNET LISTEN=:4000", false, "", 0, 0, 0},
      {"TYPE=TELNET LISTEN=[::1]4000", false, "", 0, 0, 0},
      {"TYPE=TELNET LISTEN=4000 USERS=0", false, "", 0, 0, 0},
      {"TYPE=TELNET LISTEN=4000 USERS=11", false, "", 0, 0, 0},
      {"TYPE=TELNET LISTEN=4000 USERS=X", false, "", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TelnetAttach a;
    std::string error;
    ASSERT_EQ(ParseTelnetAttach(c.line, &a, &error), c.ok) << error;
    if (!c.ok) {
      EXPECT_TRUE(error.starts_with("Error: ")) << error;
      continue;
    }
    EXPECT_EQ(a.address, c.address);
    EXPECT_EQ(a.port, c.port);
    EXPECT_EQ(a.users, c.users);
    EXPECT_EQ(a.remote_delete, c.remote_delete);
  }
}

TEST_F(TelnetTest, AStationWithoutPasswordIsGreetedServedAndDisconnected) {
  ASSERT_TRUE(Start());
  EXPECT_TRUE(Logged("Telnet: listening on 127.0.0.1:"));
  Client& a = LoggedIn("  q1abc  ");
  EXPECT_TRUE(a.Has("Call sign: Q0SRV nodeWelcome\r\n>"));  // the TNC's text, then the server's
  EXPECT_EQ(status.back(), "(1) CONNECTED to Q1ABC");
  EXPECT_TRUE(Logged("Telnet: Q1ABC logged in from 127.0.0.1:"));

  // The same call again is a second station; lines go to their channels,
  // in the PC character set, and answers come back in UTF-8.
  Client& b = LoggedIn("Q1ABC-15");
  EXPECT_EQ(status.back(), "(2) CONNECTED to Q1ABC-15");
  a.Send("S SMITH\r\nGr\xC3\xBC\xC3\x9F\xE2\x94\x80\r\0"s);
  b.Send("L 5\n");
  ASSERT_TRUE(Pump([&] { return lines[1].size() == 2 && lines[2].size() == 1; }));
  EXPECT_EQ(lines[1], (std::vector<std::string>{"S SMITH\r", "Gr\x81\xE1\xC4\r"}));
  EXPECT_EQ(lines[2], std::vector<std::string>{"L 5\r"});
  Text r;
  tnc.Transact(1, KindInfo, "\xC4\xB3 \xF8\r", r);
  EXPECT_TRUE(Wait(a, "\xE2\x94\x80\xE2\x94\x82 \xC2\xB0\r\n"));

  // BYE: the server's last words, then the connection ends.
  a.Send("BYE\r\n");
  ASSERT_TRUE(WaitClosed(a));
  EXPECT_TRUE(a.got.ends_with("73\r\n"));
  EXPECT_TRUE(Logged("Telnet: Q1ABC on channel 1 disconnected by the server"));
  EXPECT_TRUE(Pump([&] { return side->connections() == 1; }));

  // A station that hangs up is a station gone.
  b.Hang();
  ASSERT_TRUE(Pump([&] { return status.back() == "(2) DISCONNECTED fm Q1ABC-15"; }));
  EXPECT_TRUE(Logged("Telnet: Q1ABC-15 from 127.0.0.1:"));
  EXPECT_EQ(side->connections(), 0u);
}

TEST_F(TelnetTest, CallSignsAreChecked) {
  ASSERT_TRUE(Start());
  // Not call signs: each a refused login, and three end the connection.
  Client& c = Connect();
  for (const char* bad : {"Q1ABC-16", "Q1 ABC", "TOOLONG1"}) {
    ASSERT_TRUE(Wait(c, "Call sign: "));
    c.got.clear();
    c.Send(std::string(bad) + "\r\n");
    ASSERT_TRUE(Wait(c, "Not a call sign.\r\n")) << bad;
  }
  ASSERT_TRUE(WaitClosed(c));
  EXPECT_TRUE(c.Has("Too many failed logins. Goodbye.\r\n"));
  for (const std::string& l : log) EXPECT_EQ(l.find("TOOLONG1"), std::string::npos) << l;
  EXPECT_TRUE(status.empty());

  struct Case {
    const char* typed;
    bool ok;
    const char* call;
  } const cases[] = {
      {"q1abc", true, "Q1ABC"},
      {"Q1ABC-0", true, "Q1ABC-0"},
      {"Q1ABC-15", true, "Q1ABC-15"},
      {"A", true, "A"},
      {"Q1ABC-16", false, ""},
      {"Q1ABC-05", false, ""},
      {"Q1ABC-", false, ""},
      {"-5", false, ""},
      {"Q1ÄBC", false, ""},
      {"Q1ABCDE", false, ""},
      {"", false, ""},
      {"Q1AB/P", false, ""},
  };
  for (const Case& k : cases) {
    std::string call;
    EXPECT_EQ(ParseCall(k.typed, &call), k.ok) << k.typed;
    if (k.ok) {
      EXPECT_EQ(call, k.call);
    }
  }
}

TEST_F(TelnetTest, APasswordIsAskedWithTheEchoOffAndChecked) {
  UsersFile("Q1ABC", "s3cret pass");
  TelnetOptions o;
  o.users_file = "USERS.PWD";
  ASSERT_TRUE(Start(o));

  Client& c = Connect();
  ASSERT_TRUE(Wait(c, "Call sign: "));
  c.Send("q1abc\r\n");
  ASSERT_TRUE(Wait(c, Bytes({kIac, kWill, kOptEcho}) + "Password: "));
  c.Send(Bytes({kIac, kDo, kOptEcho}) + "s3cret pass\r\n");
  ASSERT_TRUE(Wait(c, "Welcome\r\n>"));
  // The echo comes back to the client before anything else is said.
  EXPECT_TRUE(c.Has("Password: " + Bytes({kIac, kWont, kOptEcho}) + "\r\n"));
  EXPECT_EQ(status.back(), "(1) CONNECTED to Q1ABC");

  // A call without a line needs no password on loopback.
  Client& d = LoggedIn("Q2XYZ");
  EXPECT_FALSE(d.Has("Password"));
  EXPECT_EQ(status.back(), "(2) CONNECTED to Q2XYZ");
  for (const std::string& l : log) EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
}

TEST_F(TelnetTest, ThreeWrongPasswordsEndTheConnectionAndSlowTheAddress) {
  UsersFile("Q1ABC", "right");
  TelnetOptions o;
  o.users_file = "USERS.PWD";
  ASSERT_TRUE(Start(o));

  Client& c = Connect();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Wait(c, "Call sign: "));
    c.got.clear();
    c.Send("Q1ABC\r\n");
    ASSERT_TRUE(Wait(c, "Password: "));
    c.Send("wrong" + std::to_string(i) + "\r\n");
    ASSERT_TRUE(Wait(c, "Login incorrect.\r\n"));
  }
  ASSERT_TRUE(WaitClosed(c));
  EXPECT_TRUE(c.Has("Too many failed logins. Goodbye.\r\n"));
  int failed = 0;
  for (const std::string& l : log) {
    EXPECT_EQ(l.find("wrong0"), std::string::npos) << l;
    if (l.starts_with("Telnet: failed login for Q1ABC from 127.0.0.1:") && l.ends_with(": wrong password"))
      ++failed;
  }
  EXPECT_EQ(failed, 3);
  EXPECT_TRUE(Logged("Telnet: 3 failed logins from 127.0.0.1:"));
  EXPECT_TRUE(status.empty());

  // The next connection from the address waits before its prompt.
  const int64_t t0 = fake.poller.NowUs();
  Client& next = Connect();
  ASSERT_TRUE(Pump([&] { return next.Has("Call sign: "); }, 20000, 100'000));
  EXPECT_GE(fake.poller.NowUs() - t0, 5'000'000);
  EXPECT_TRUE(Logged("slowed by 5 s after failed logins"));
  EXPECT_EQ(side->slowed_addresses(), 1u);
  // ... and the right password still lets the call in.
  next.Send("Q1ABC\r\n");
  ASSERT_TRUE(Wait(next, "Password: "));
  next.Send("right\r\n");
  ASSERT_TRUE(Wait(next, "Welcome"));
}

TEST_F(TelnetTest, AnAddressOtherThanLoopbackNeedsTheUsersFileAndEveryCallAPassword) {
  TelnetOptions o;
  o.address = "0.0.0.0";
  std::string error;
  EXPECT_FALSE(Start(o, &error));
  EXPECT_EQ(error,
            "Telnet listener on 0.0.0.0:0 not started: an address other than loopback needs USERSFILE");
  o.users_file = "MISSING.PWD";
  EXPECT_FALSE(Start(o, &error));
  EXPECT_EQ(error, "Telnet listener on 0.0.0.0:0 not started: users file MISSING.PWD: File not found");

  UsersFile("Q1ABC", "right");
  o.users_file = "users.pwd";  // found without regard to case
  ASSERT_TRUE(Start(o));
  EXPECT_TRUE(Logged("a password for every call"));
  // A call without a line is asked all the same, and refused.
  Client& c = Connect();
  ASSERT_TRUE(Wait(c, "Call sign: "));
  c.Send("Q2XYZ\r\n");
  ASSERT_TRUE(Wait(c, "Password: "));
  c.Send("anything\r\n");
  ASSERT_TRUE(Wait(c, "Login incorrect.\r\n"));
  EXPECT_TRUE(Logged("Telnet: failed login for Q2XYZ from 127.0.0.1:"));
  c.got.clear();
  ASSERT_TRUE(Wait(c, "Call sign: "));  // after the pause, again
  c.Send("Q1ABC\r\n");
  ASSERT_TRUE(Wait(c, "Password: "));
  c.Send("right\r\n");
  ASSERT_TRUE(Wait(c, "Welcome"));
}

TEST_F(TelnetTest, ALoginNotFinishedInAMinuteEnds) {
  ASSERT_TRUE(Start());
  Client& silent = Connect();  // connects and says nothing
  Client& half = Connect();
  ASSERT_TRUE(Wait(half, "Call sign: "));
  ASSERT_TRUE(Wait(silent, "Call sign: "));
  half.Send("Q1A");  // no line end
  fake.poller.Advance(58'000'000);
  Pump([] { return false; }, 5);
  EXPECT_FALSE(silent.closed);
  fake.poller.Advance(3'000'000);
  ASSERT_TRUE(Pump([&] { return silent.closed && half.closed; }));
  EXPECT_TRUE(silent.Has("Login timed out. Goodbye.\r\n"));
  EXPECT_TRUE(half.Has("Login timed out. Goodbye.\r\n"));
  EXPECT_TRUE(Logged("Telnet: login from 127.0.0.1:"));
  EXPECT_TRUE(status.empty());
  EXPECT_EQ(side->connections(), 0u);
}

TEST_F(TelnetTest, AnIdleStationIsDisconnectedAfterIdleMinutes) {
  TelnetOptions o;
  o.idle_minutes = 2;
  ASSERT_TRUE(Start(o));
  Client& c = LoggedIn("Q1ABC");
  // Typing (even without a line end) counts; output to the station does not.
  fake.poller.Advance(100'000'000);
  c.Send("x");
  Pump([] { return false; }, 20);
  Text r;
  fake.poller.Advance(100'000'000);
  tnc.Transact(1, KindInfo, "news\r", r);
  Pump([] { return false; }, 20);
  EXPECT_FALSE(c.closed);
  fake.poller.Advance(21'000'000);
  ASSERT_TRUE(WaitClosed(c));
  EXPECT_TRUE(c.Has("Idle for 2 minutes. Goodbye.\r\n"));
  EXPECT_EQ(status.back(), "(1) DISCONNECTED fm Q1ABC");
  EXPECT_TRUE(Logged("Telnet: Q1ABC from 127.0.0.1:"));
  EXPECT_TRUE(Logged("idle for 2 minutes: disconnected"));
}

TEST_F(TelnetTest, IdleZeroIsNever) {
  TelnetOptions o;
  o.idle_minutes = 0;
  ASSERT_TRUE(Start(o));
  Client& c = LoggedIn("Q1ABC");
  EXPECT_EQ(side->NextDueUs(), -1);
  fake.poller.Advance(24LL * 3600 * 1'000'000);
  Pump([] { return false; }, 20);
  EXPECT_FALSE(c.closed);
}

// A callback may read a station's input in any wait of a pass, also in one
// after the side's Service (a host-mode transaction's, a key check's): the
// next wait of the main loop must then end at once, not at its bound, and
// the same for a connection whose input buffer filled and is not watched.
TEST_F(TelnetTest, InputReadInAWaitAfterServiceIsTakenInTheNextPass) {
  ASSERT_TRUE(Start());
  Client& c = LoggedIn("Q1ABC");
  for (const std::string& input : {"S SMITH\r\n"s, std::string(3 * TelnetSide::kMaxInput, 'x')}) {
    SCOPED_TRACE(input.size());
    Pump([] { return false; }, 5);
    ASSERT_GT(side->NextDueUs(), fake.poller.NowUs());  // the idle time-out only
    c.Send(input);
    bool read = false;
    for (int i = 0; i < 200 && !read; ++i) read = fake.poller.WaitUntil(fake.poller.NowUs() + 1000);
    ASSERT_TRUE(read);
    const int64_t due = side->NextDueUs();
    EXPECT_GE(due, 0);
    EXPECT_LE(due, fake.poller.NowUs());
  }
}

TEST_F(TelnetTest, ConnectionsBeyondTheChannelsHearBusy) {
  ASSERT_TRUE(Start());
  Text r;
  ASSERT_EQ(tnc.Transact(0, KindCommand, "Y2", r), RcNothing);  // USERS=2
  LoggedIn("Q1AAA");
  Client& second = Connect();  // logging in: it holds a channel's place too
  ASSERT_TRUE(Wait(second, "Call sign: "));
  Client& third = Connect();
  ASSERT_TRUE(WaitClosed(third));
  EXPECT_EQ(third.got, "Busy: all 2 channels are in use. Please try again later.\r\n");
  EXPECT_TRUE(Logged("Telnet: busy: connection from 127.0.0.1:"));
  second.Send("Q1BBB\r\n");
  ASSERT_TRUE(Wait(second, "Welcome"));
  EXPECT_EQ(status.back(), "(2) CONNECTED to Q1BBB");
}

TEST_F(TelnetTest, HostileInputReachesTheTncOnlyAsBoundedLines) {
  ASSERT_TRUE(Start());
  Client& c = LoggedIn("Q1ABC");
  Client& calm = LoggedIn("Q1CLM");

  // Floods of commands, broken commands, NUL and control bytes, and a
  // megabyte without a line end, in pieces as the socket takes them.
  std::string flood;
  for (int i = 0; i < 50000; ++i) flood += Bytes({kIac, i % 2 ? kDo : kWill, i % 256, kIac, 0xF1});
  flood += Bytes({kIac, kSb, 24}) + std::string(1000, 'x') + Bytes({kIac, 'q'}) +
           "A\x01\x02\0B\x1b"
           "C\x7f\r\n"s;
  flood += std::string(1 << 20, 'y') + "\r\n" + Bytes({kIac, 'Z'}) + "Z\r\n";
  std::size_t sent = 0;
  ASSERT_TRUE(Pump(
      [&] {
        if (sent < flood.size()) {
          long n = Plat().network->Write(c.handle, flood.data() + sent, flood.size() - sent);
          if (n > 0) sent += static_cast<std::size_t>(n);
        }
        calm.Send("PING\r\n");  // the other station is served all along
        return sent == flood.size() && lines[1].size() == 3;
      },
      200000));
  ASSERT_EQ(lines[1].size(), 3u);
  EXPECT_EQ(lines[1][0], "AB\r");
  EXPECT_EQ(lines[1][1], std::string(kTelnetMaxLine, 'y') + "\r");
  EXPECT_EQ(lines[1][2], "Z\r");
  EXPECT_GT(lines[2].size(), 10u);
  for (const std::string& l : lines[2]) EXPECT_EQ(l, "PING\r");
  EXPECT_TRUE(Wait(c, "Line too long: cut to 200 characters.\r\n"));
  EXPECT_TRUE(Logged("Telnet: line of Q1ABC on channel 1 cut to 200 characters"));
  // The refusals were said once per option and direction.
  std::size_t refusals = 0;
  for (std::size_t i = 0; i + 1 < c.got.size(); ++i)
    if (static_cast<uint8_t>(c.got[i]) == kIac &&
        (static_cast<uint8_t>(c.got[i + 1]) == kWont || static_cast<uint8_t>(c.got[i + 1]) == kDont))
      ++refusals;
  EXPECT_LE(refusals, 512u);
  EXPECT_FALSE(c.closed);
}

TEST_F(TelnetTest, AStationThatTypesFasterThanTheServerReadsWaitsInItsSocket) {
  ASSERT_TRUE(Start());
  Client& c = LoggedIn("Q1ABC");
  std::string many;
  for (int i = 0; i < 5000; ++i) many += "L " + std::to_string(i) + "\r\n";
  c.Send(many);
  host_on = false;
  Pump([] { return false; }, 200);
  EXPECT_LE(tnc.firmware().Pending(1), TelnetSide::kMaxWaitingLines);
  host_on = true;
  ASSERT_TRUE(Pump([&] { return lines[1].size() == 5000; }, 100000));
  for (int i = 0; i < 5000; i += 999) EXPECT_EQ(lines[1][i], "L " + std::to_string(i) + "\r");
  EXPECT_FALSE(Logged("data lost"));
}

TEST_F(TelnetTest, APeerThatDoesNotReadIsDisconnectedWhenItsQueueOverflows) {
  ASSERT_TRUE(Start());
  Client& c = LoggedIn("Q1ABC");
  // A server that ignored the backlog: it sends until the station is gone.
  const std::string block(250, 'x');
  Text r;
  long frames = 0;
  int16_t code = RcNothing;
  std::size_t most = 0;
  const int handle = c.handle;  // no longer read; its socket stays open
  c.handle = -1;
  owned.clear();
  clients.clear();
  while (frames < 200000 && code == RcNothing) {
    code = tnc.Transact(1, KindInfo, block, r);
    ++frames;
    most = std::max(most, side->Backlog(1));
    if (frames % 64 == 0) side->Service();
  }
  EXPECT_EQ(code, RcError);
  EXPECT_EQ(r.str(), "CHANNEL NOT CONNECTED");
  EXPECT_LE(most, TelnetSide::kMaxOutput);
  EXPECT_TRUE(Logged("Telnet: Q1ABC from 127.0.0.1:"));
  EXPECT_TRUE(Logged("does not read its output: disconnected"));
  ASSERT_TRUE(Pump([&] { return side->connections() == 0; }, 20000, 1'000'000));
  Host();
  EXPECT_EQ(status.back(), "(1) DISCONNECTED fm Q1ABC");
  Plat().network->Close(handle);
}

TEST_F(TelnetTest, ABurstOfConnectionsStaysBounded) {
  ASSERT_TRUE(Start());
  Client& regular = LoggedIn("Q1REG");
  const std::size_t fds = OpenDescriptors();
  const std::size_t cap = 4 + TelnetSide::kSpareConnections;
  for (int round = 0; round < 5; ++round) {
    std::vector<std::unique_ptr<Client>> burst;
    for (int i = 0; i < 100; ++i) burst.push_back(std::make_unique<Client>(side->port()));
    Pump([] { return false; }, 20);
    for (auto& b : burst) b->Hang();
  }
  regular.Send("STILL HERE\r\n");
  ASSERT_TRUE(Pump([&] { return side->connections() == 1 && !lines[1].empty(); }, 200000));
  EXPECT_LE(max_connections, cap);
  EXPECT_EQ(lines[1].back(), "STILL HERE\r");
  EXPECT_EQ(OpenDescriptors(), fds);
  EXPECT_EQ(status.size(), 1u);  // only the regular station ever connected
  int busy_lines = 0;
  for (const std::string& l : log) busy_lines += l.starts_with("Telnet: busy");
  EXPECT_GE(busy_lines, 1);
  EXPECT_LE(busy_lines, 2);
  // And a login still works.
  LoggedIn("Q1NEW");
}

TEST_F(TelnetTest, StopSaysGoodbyeAndClosesEverything) {
  const std::size_t fds = OpenDescriptors();
  ASSERT_TRUE(Start());
  Client& c = LoggedIn("Q1ABC");
  Client& d = Connect();
  ASSERT_TRUE(Wait(d, "Call sign: "));
  side->Stop();
  ASSERT_TRUE(Pump([&] { return c.closed && d.closed; }));
  EXPECT_TRUE(c.Has("Server shutting down. Goodbye.\r\n"));
  Host();
  EXPECT_EQ(status.back(), "(1) DISCONNECTED fm Q1ABC");
  owned.clear();
  clients.clear();
  EXPECT_EQ(OpenDescriptors(), fds);
}

}  // namespace
}  // namespace vorn
