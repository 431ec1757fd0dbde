// Network users end to end: the server as a process with a telnet
// listener beside a DED interface on the TNC emulator, network users as
// plain loopback TCP clients (and once the Debian telnet client on a
// pseudo-terminal), a radio user of the emulator beside them.  Logins,
// their limits, a whole session and hostile peers.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/e2e_harness.h"

namespace vorn::e2e {
namespace {

using namespace std::string_literals;

constexpr char kIac = '\xFF';
const std::string kWillEcho = "\xFF\xFB\x01";
const std::string kWontEcho = "\xFF\xFC\x01";

int Loopback(int port, bool nonblocking_connect = false) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking_connect ? SOCK_NONBLOCK : 0), 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  int r = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (r != 0 && !(nonblocking_connect && errno == EINPROGRESS)) {
    ::close(fd);
    return -1;
  }
  if (!nonblocking_connect) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

long RssKb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

std::size_t OpenDescriptors(pid_t pid) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    (void)e;
    ++n;
  }
  return n;
}

// A network user: a raw TCP client of the listener.  It answers no option
// (the server asks nothing of it but to stop echoing) and keeps every byte.
class NetUser {
 public:
  explicit NetUser(int port) : fd_(Loopback(port)) {}
  ~NetUser() { Hang(); }
  NetUser(const NetUser&) = delete;
  NetUser& operator=(const NetUser&) = delete;

  bool connected() const { return fd_ >= 0; }
  void Hang() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Sends the bytes as they are; false when the server stopped taking them
  // (or the connection is gone) for 5 s.
  bool Raw(std::string_view bytes) {
    const int64_t end = NowMs() + kShort;
    while (!bytes.empty() && fd_ >= 0) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      if (NowMs() > end) return false;
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, 50);
      Pump(0);  // read what comes meanwhile: the server never waits on us
    }
    return bytes.empty();
  }
  void Line(const std::string& text) { Raw(text + "\r\n"); }
  // Sends what the socket takes now; the number of bytes sent.
  std::size_t Some(std::string_view bytes) {
    if (fd_ < 0 || bytes.empty()) return 0;
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }

  // Reads what is there, waiting up to `ms` for the first bytes.
  void Pump(int ms) {
    if (fd_ < 0 || closed_) return;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return;
    char buf[65536];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        in_.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) closed_ = true;
      return;
    }
  }
  bool WaitFor(const std::string& text, int ms) {
    const int64_t end = NowMs() + ms;
    for (;;) {
      std::size_t at = in_.find(text, cursor_);
      if (at != std::string::npos) {
        cursor_ = at + text.size();
        return true;
      }
      if (closed_ || NowMs() >= end) return false;
      Pump(50);
    }
  }
  bool WaitPrompt(int ms, std::string* before = nullptr) {
    std::size_t from = cursor_;
    if (!WaitFor("\r\n>", ms)) return false;
    if (before) *before = in_.substr(from, cursor_ - 3 - from);
    return true;
  }
  bool WaitClosed(int ms) {
    const int64_t end = NowMs() + ms;
    while (!closed_ && NowMs() < end) Pump(50);
    return closed_;
  }
  // Logs in (with a password where one is given) and waits for the
  // greeting's prompt.
  bool Login(const std::string& call, const std::string& password = "") {
    if (!WaitFor("Call sign: ", kLong)) return false;
    Line(call);
    if (!password.empty()) {
      if (!WaitFor("Password: ", kLong)) return false;
      Line(password);
    }
    return WaitFor("VORN/Data Emergency Response Database V1.5 Online...", kLong) && WaitPrompt(kShort);
  }
  const std::string& received() const { return in_; }
  std::string Unread() const { return in_.substr(cursor_); }

 private:
  int fd_ = -1;
  std::string in_;
  std::size_t cursor_ = 0;
  bool closed_ = false;
};

class TelnetE2e : public ::testing::Test {
 protected:
  // tncsim with a DED interface (A), and a telnet listener (B) on a free
  // port of loopback, with a users file holding Q1PWD's password.
  void Start(const std::string& telnet_config, int telnet_users = 4) {
    AddUser("Q1PWD", "secret word");
    sim = std::make_unique<TncSim>();
    server =
        std::make_unique<Server>(dir, sim->device,
                                 "ATTACH NET TYPE=TELNET LISTEN=0 USERS=" + std::to_string(telnet_users) +
                                     "\nUSERSFILE USERS.PWD\n" + telnet_config);
    ASSERT_TRUE(server->process.WaitFor("VORN/Data callsign for this port is now Q0TNC", kLong)) << Log();
    std::string listening = server->process.WaitLine("Telnet: listening on 127.0.0.1:", kLong);
    ASSERT_FALSE(listening.empty()) << Log();
    port = std::atoi(listening.substr(listening.find("127.0.0.1:") + 10).c_str());
    ASSERT_GT(port, 0) << listening;
  }
  // `vorndata --passwd` writes the users file, the password read twice
  // from standard input.
  void AddUser(const std::string& call, const std::string& password) {
    Child passwd({BinaryDir() + "/vorndata", "--passwd", call, dir.path() + "/USERS.PWD"}, dir.path());
    passwd.Write(password + "\n" + password + "\n");
    passwd.CloseInput();
    ASSERT_EQ(passwd.Wait(kLong), 0) << passwd.output();
  }

  std::unique_ptr<NetUser> Net() { return std::make_unique<NetUser>(port); }
  std::unique_ptr<NetUser> LoggedIn(const std::string& call, const std::string& password = "") {
    auto u = Net();
    EXPECT_TRUE(u->Login(call, password)) << call << ":\n" << u->received() << "\n" << Log();
    return u;
  }
  // A radio user of the emulator, greeted.
  std::unique_ptr<Station> Radio(const std::string& call) {
    auto s = std::make_unique<Station>(sim->station_port, call);
    EXPECT_TRUE(s->WaitFor("VORN/Data Emergency Response Database V1.5 Online...", kShort)) << s->received();
    EXPECT_TRUE(s->WaitPrompt(kShort)) << s->received();
    return s;
  }
  std::string Ask(NetUser& u, const std::string& line) {
    u.Line(line);
    std::string reply;
    EXPECT_TRUE(u.WaitPrompt(kLong, &reply)) << line << "\n" << u.received() << "\n" << Log();
    return reply;
  }
  std::string Ask(Station& s, const std::string& line) { return e2e::Ask(s, line, server->process); }
  std::string Log() { return server ? server->process.output() : ""; }

  void TearDown() override {
    if (!server) return;
    server->process.CloseInput();  // the end of batch input is Ctrl-F3
    EXPECT_EQ(server->process.Wait(kLong), 0) << Log();
  }

  TempDir dir;
  std::unique_ptr<TncSim> sim;
  std::unique_ptr<Server> server;
  int port = 0;
};

TEST_F(TelnetE2e, LoginsWithAndWithoutAPasswordAndThreeWrongOnes) {
  Start("");
  // A call without a line in the users file logs in with its call alone
  // (the listener is on loopback).
  auto open = LoggedIn("q2nop");
  EXPECT_EQ(open->received().find(kWillEcho), std::string::npos);
  EXPECT_TRUE(server->process.WaitFor("Telnet: Q2NOP logged in from 127.0.0.1:", kShort)) << Log();

  // A call with a line is asked its password, with the client's echo off
  // while it is typed and on again after it.
  auto pwd = LoggedIn("Q1PWD", "secret word");
  const std::string& got = pwd->received();
  const std::size_t will = got.find(kWillEcho), prompt = got.find("Password: "), wont = got.find(kWontEcho);
  ASSERT_NE(will, std::string::npos) << got;
  EXPECT_LT(will, prompt);
  EXPECT_GT(wont, prompt);
  EXPECT_NE(wont, std::string::npos);
  EXPECT_NE(Ask(*pwd, "USERS").find("Q2NOP-0 Q1PWD-0"), std::string::npos) << pwd->received();

  // Three wrong passwords end the connection.
  auto wrong = Net();
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(wrong->WaitFor("Call sign: ", kLong)) << wrong->received();
    wrong->Line("Q1PWD");
    ASSERT_TRUE(wrong->WaitFor("Password: ", kLong)) << wrong->received();
    wrong->Line("guess " + std::to_string(i));
    ASSERT_TRUE(wrong->WaitFor("Login incorrect.", kLong)) << wrong->received();
  }
  EXPECT_TRUE(wrong->WaitFor("Too many failed logins. Goodbye.", kShort)) << wrong->received();
  EXPECT_TRUE(wrong->WaitClosed(kShort));
  EXPECT_TRUE(server->process.WaitFor("Telnet: 3 failed logins from 127.0.0.1:", kShort)) << Log();
  EXPECT_EQ(Log().find("guess"), std::string::npos);  // no password is ever logged
  EXPECT_EQ(Log().find("secret"), std::string::npos);

  // The next login from that address waits before its prompt.
  const int64_t t0 = NowMs();
  auto later = Net();
  ASSERT_TRUE(later->WaitFor("Call sign: ", kLong)) << later->received();
  EXPECT_GE(NowMs() - t0, 4500);
  EXPECT_TRUE(server->process.WaitFor("slowed by 5 s after failed logins", kShort)) << Log();
  // ... and then logs in as usual; the others were served all along.
  later->Line("Q1PWD");
  ASSERT_TRUE(later->WaitFor("Password: ", kLong));
  later->Line("secret word");
  EXPECT_TRUE(later->WaitPrompt(kLong)) << later->received();
  EXPECT_NE(Ask(*open, "STATUS").find("Entire DB has 0 records."), std::string::npos);
}

// One minute of real time (the shortest IDLE, and the login time-out): a
// station that types nothing after its login, a connection that never
// logs in, and one more than the channels while both hold theirs; a radio
// user is served meanwhile.
TEST_F(TelnetE2e, IdleAndLoginTimeOutsAndTheBusyText) {
  Start("IDLE 1\n", 2);
  auto radio = Radio("Q2RAD");
  auto idle = LoggedIn("Q3IDL");
  const int64_t logged_in = NowMs();
  auto silent = Net();  // connected, never answers the prompt
  ASSERT_TRUE(silent->WaitFor("Call sign: ", kShort));
  const int64_t prompted = NowMs();

  auto third = Net();
  EXPECT_TRUE(third->WaitFor("Busy: all 2 channels are in use. Please try again later.", kShort))
      << third->received();
  EXPECT_TRUE(third->WaitClosed(kShort));
  EXPECT_TRUE(server->process.WaitFor("Telnet: busy: connection from 127.0.0.1:", kShort)) << Log();

  // The radio user goes on meanwhile.
  for (int i = 0; i < 5; ++i) {
    EXPECT_NE(Ask(*radio, "STATUS").find("Entire DB has"), std::string::npos);
    silent->Pump(5000);
  }
  EXPECT_TRUE(silent->WaitFor("Login timed out. Goodbye.", 70000)) << silent->received();
  EXPECT_TRUE(silent->WaitClosed(kShort));
  EXPECT_GE(NowMs() - prompted, 59000);
  EXPECT_TRUE(server->process.WaitFor("Telnet: login from 127.0.0.1:", kShort)) << Log();

  EXPECT_TRUE(idle->WaitFor("Idle for 1 minutes. Goodbye.", 70000)) << idle->received();
  EXPECT_TRUE(idle->WaitClosed(kShort));
  EXPECT_GE(NowMs() - logged_in, 59000);
  EXPECT_NE(Log().find("Telnet: Q3IDL from 127.0.0.1:"), std::string::npos) << Log();
  EXPECT_NE(Log().find("idle for 1 minutes: disconnected"), std::string::npos) << Log();
  EXPECT_NE(Log().find("Link status: (1) DISCONNECTED fm Q3IDL"), std::string::npos) << Log();

  // Both channels are free again.
  auto a = LoggedIn("Q4AAA");
  auto b = LoggedIn("Q4BBB");
  EXPECT_NE(Ask(*radio, "USERS").find("Q4AAA-0 Q4BBB-0"), std::string::npos);
}

TEST_F(TelnetE2e, AWholeSessionBesideARadioUser) {
  Start("");
  auto radio = Radio("Q2RAD");
  auto net = LoggedIn("Q1NET");
  EXPECT_TRUE(server->process.WaitFor("Link status: (1) CONNECTED to Q1NET", kShort)) << Log();

  std::string help = Ask(*net, "HELP");
  EXPECT_NE(help.find("Syntax for input: field1,field2,field3,field4,message"), std::string::npos) << help;

  // Entries from both, in UTF-8 from the network user (stored in the PC
  // character set, shown back in UTF-8).
  EXPECT_NE(Ask(*net, "M\xC3\x9CLLER,ANNA,SCHOOL,OK,arrived with 4 people").find("data input accepted, #1."),
            std::string::npos);
  EXPECT_NE(Ask(*net, "SMITH,JOHN,SCHOOL,INJURED,needs transport").find("data input accepted, #2."),
            std::string::npos);
  EXPECT_NE(Ask(*radio, "JONES,MARY,FIREHALL,OK,all well").find("data input accepted, #3."),
            std::string::npos);

  std::string found = Ask(*net, "/3,SCHOOL");
  EXPECT_NE(found.find("M\xC3\x9CLLER,ANNA,SCHOOL,OK"), std::string::npos) << found;
  EXPECT_NE(found.find("SMITH,JOHN,SCHOOL,INJURED"), std::string::npos) << found;
  EXPECT_EQ(found.find("JONES"), std::string::npos) << found;
  std::string radio_found = Ask(*radio, "/1,M\x9ALLER");  // the radio user types the PC character
  EXPECT_NE(radio_found.find("M\x9ALLER,ANNA"), std::string::npos) << ::testing::PrintToString(radio_found);
  std::string summary = Ask(*net, "$3");
  EXPECT_NE(summary.find("SCHOOL"), std::string::npos) << summary;
  EXPECT_NE(summary.find("FIREHALL"), std::string::npos) << summary;

  std::string users = Ask(*radio, "USERS");
  EXPECT_NE(users.find("Q2RAD-0"), std::string::npos) << users;
  EXPECT_NE(users.find("Q1NET-0"), std::string::npos) << users;

  // TELL both ways.
  net->Line("TELL Q2RAD water at the school");
  EXPECT_TRUE(radio->WaitFor("Q1NET-0> water at the school", kShort)) << radio->received();
  EXPECT_TRUE(net->WaitPrompt(kShort));
  radio->Send("TELL q1net truck on its way");
  EXPECT_TRUE(net->WaitFor("Q2RAD-0> truck on its way", kShort)) << net->received();
  EXPECT_TRUE(radio->WaitPrompt(kShort));
  net->Line("TELL SYSOP three more coming");
  EXPECT_TRUE(server->process.WaitFor("Q1NET-0> three more coming", kShort)) << Log();
  EXPECT_TRUE(net->WaitPrompt(kShort));

  // F2 on the network user's channel: Alt-F2 shows interface B (channel 1
  // stays selected), then F2 steps through the modes.
  const std::string alt_f2("\0i", 2), f2("\0<", 2);
  server->Line(alt_f2);
  server->Line(f2);
  ASSERT_TRUE(server->process.WaitFor("Channel 1 Enabled for conference and chat only.", kShort)) << Log();
  net->Line("A,B,C,D,not in conference mode");
  EXPECT_TRUE(server->process.WaitFor("1> A,B,C,D,not in conference mode", kShort)) << Log();
  server->Line(f2);
  ASSERT_TRUE(server->process.WaitFor("Channel 1 Enabled for chat mode only.", kShort));
  net->Line("USERS");
  EXPECT_TRUE(server->process.WaitFor("1> USERS", kShort)) << Log();
  server->Line(f2);
  ASSERT_TRUE(server->process.WaitFor(
      "Channel 1 Enabled for database (read only), conference, and chat modes.", kShort));
  EXPECT_NE(Ask(*net, "A,B,C,D,read only").find("Database near full; cannot accept new data."),
            std::string::npos);
  EXPECT_NE(Ask(*net, "/1,SMITH").find("SMITH,JOHN"), std::string::npos);
  server->Line(f2);
  ASSERT_TRUE(server->process.WaitFor("Channel 1 Enabled for database, conference, and chat modes.", kShort));
  // The radio user's channel on interface A kept its mode all along.
  EXPECT_NE(Ask(*radio, "STATUS").find("Entire DB has 3 records."), std::string::npos);

  net->Line("BYE");
  EXPECT_TRUE(net->WaitClosed(kShort)) << net->received();
  EXPECT_TRUE(server->process.WaitFor("Q1NET-0 logging off channel B1", kShort)) << Log();
  EXPECT_TRUE(server->process.WaitFor("DISCONNECTED fm Q1NET", kShort)) << Log();
  EXPECT_EQ(Ask(*radio, "USERS").find("Q1NET"), std::string::npos);
}

// The Debian telnet client on a real pseudo-terminal: its option
// negotiation with the server hides the password while it is typed.
TEST_F(TelnetE2e, TheTelnetClientOnAPseudoTerminal) {
  constexpr const char* kTelnet = "/usr/bin/telnet";
  if (::access(kTelnet, X_OK) != 0) GTEST_SKIP() << "no telnet client (test.sh installs it)";
  Start("");
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("TERM", "dumb", 1);
    const std::string p = std::to_string(port);
    ::execl("/usr/bin/timeout", "timeout", "60", kTelnet, "127.0.0.1", p.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  std::string screen;
  std::size_t cursor = 0;
  auto read_screen = [&] {
    pollfd p{master, POLLIN, 0};
    ::poll(&p, 1, 50);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(master, buf, sizeof buf)) > 0) screen.append(buf, static_cast<std::size_t>(n));
  };
  auto wait_screen = [&](const std::string& text) {
    const int64_t end = NowMs() + kLong;
    while (NowMs() < end) {
      std::size_t at = screen.find(text, cursor);
      if (at != std::string::npos) {
        cursor = at + text.size();
        return true;
      }
      read_screen();
    }
    return false;
  };
  auto type = [&](const std::string& keys) {
    ASSERT_EQ(::write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  };

  ASSERT_TRUE(wait_screen("Call sign: ")) << screen;
  type("q1pwd\r");
  ASSERT_TRUE(wait_screen("Password: ")) << screen;
  type("secret word\r");
  ASSERT_TRUE(wait_screen("VORN/Data Emergency Response Database V1.5 Online...")) << screen;
  ASSERT_TRUE(wait_screen("\r\n>")) << screen;
  EXPECT_EQ(screen.find("secret"), std::string::npos) << screen;  // never shown
  EXPECT_NE(screen.find("q1pwd"), std::string::npos) << screen;   // the call was
  type("STATUS\r");
  ASSERT_TRUE(wait_screen("STATUS")) << screen;  // echoed again after the login
  ASSERT_TRUE(wait_screen("Entire DB has 0 records.")) << screen;
  type("BYE\r");
  // The server ends the connection; the client ends by itself.
  int status = -1;
  const int64_t end = NowMs() + kLong;
  while (NowMs() < end && ::waitpid(pid, &status, WNOHANG) != pid) read_screen();
  const bool ended = WIFEXITED(status);
  if (!ended) {
    // `timeout` passes SIGTERM on to the client; SIGKILL if it stays.
    ::kill(pid, SIGTERM);
    const int64_t until = NowMs() + 2000;
    bool reaped = false;
    while (!reaped && NowMs() < until) {
      reaped = ::waitpid(pid, nullptr, WNOHANG) == pid;
      if (!reaped) read_screen();
    }
    if (!reaped) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  ::close(master);
  EXPECT_TRUE(ended) << screen;
  EXPECT_TRUE(server->process.WaitFor("Q1PWD-0 logging off channel B1", kShort)) << Log();
}

// Hostile peers, one after another, while a radio user asks for its status
// between them: the radio user's replies keep coming, the server's memory
// and descriptors stay flat, and the store holds only the valid lines.
TEST_F(TelnetE2e, HostilePeersLeaveRadioUsersServedAndTheStoreClean) {
  // A small quarantine keeps the sanitizer's own bookkeeping from looking
  // like growth of the server.
  std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  ::setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "quarantine_size_mb=1").c_str(), 1);
  Start("", 4);
  ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
  const pid_t pid = server->process.pid();
  auto radio = Radio("Q2RAD");
  constexpr int kRounds = 5;
  int64_t slowest_reply_ms = 0;
  int entries = 0;
  auto radio_served = [&](const char* after) {
    SCOPED_TRACE(after);
    const int64_t t0 = NowMs();
    EXPECT_NE(Ask(*radio, "STATUS").find("Entire DB has " + std::to_string(entries) + " records."),
              std::string::npos)
        << Log();
    slowest_reply_ms = std::max(slowest_reply_ms, NowMs() - t0);
  };
  auto accepted = [&](NetUser& u, const std::string& line) {
    ++entries;
    u.Line(line);
    std::string reply;
    // (behind a flood the server may still be reading)
    EXPECT_TRUE(u.WaitPrompt(60000, &reply)) << u.Unread();
    EXPECT_NE(reply.find("data input accepted, #" + std::to_string(entries) + "."), std::string::npos)
        << reply;
  };
  // One round of every kind of hostile input.
  auto round = [&](int n) {
    const std::string tag = std::to_string(n);
    // Three floods at once, the radio user asking meanwhile: telnet
    // commands by the megabyte (options asked over and over, every command
    // code, sub-negotiations); a sub-negotiation never ended, which
    // swallows what follows unread and unstored; a megabyte without a line
    // end.
    auto iac = LoggedIn("Q5IAC");
    auto sub = LoggedIn("Q5SUB");
    auto big = LoggedIn("Q5BIG");
    std::string flood;
    while (flood.size() < (1u << 20)) {
      for (int opt = 0; opt < 256; opt += 7) flood += {kIac, '\xFD', static_cast<char>(opt)};
      for (int cmd = 0xF1; cmd <= 0xF9; ++cmd) flood += {kIac, static_cast<char>(cmd)};
      flood += "\xFF\xFA\x18\x01\xFF\xF0\xFF\xFB\x03\xFF\xFE\x01\xFF\xFC\x22";
    }
    struct Feed {
      NetUser* user;
      std::string bytes;
      std::size_t sent = 0;
    };
    std::vector<Feed> feeds = {
        {iac.get(), flood},
        {sub.get(), "\xFF\xFA\x18" + std::string(1 << 20, 'X') + "\r\nBAD,SUB,C,D,E\r\n\xFF\xFA\xFF\xFF\xFF"},
        {big.get(), "BIG" + tag + ",B,C,D," + std::string(1 << 20, 'M')}};
    const int64_t end = NowMs() + 120000;
    int64_t next_ask = 0;  // the first right after the first bytes
    for (bool more = true; more && NowMs() < end;) {
      more = false;
      for (Feed& f : feeds) {
        f.sent += f.user->Some(std::string_view(f.bytes).substr(f.sent));
        if (f.sent < f.bytes.size()) more = true;
        f.user->Pump(0);
      }
      ::poll(nullptr, 0, 20);
      if (NowMs() >= next_ask) {
        radio_served("during the floods");
        next_ask = NowMs() + 1000;
      }
    }
    for (const Feed& f : feeds) EXPECT_EQ(f.sent, f.bytes.size());
    sub->Hang();
    accepted(*iac, "IAC" + tag + ",B\xFF\xF1,C\xFF\xFD\x18,D,after the flood\xFF\xFA\x01 skipped \xFF\xF0");
    big->Line("");
    std::string reply;
    EXPECT_TRUE(big->WaitPrompt(60000, &reply)) << big->Unread();
    EXPECT_NE(reply.find("Line too long: cut to 200 characters."), std::string::npos) << reply;
    ++entries;
    EXPECT_NE(reply.find("data input accepted, #" + std::to_string(entries) + "."), std::string::npos)
        << reply;
    iac.reset();
    big.reset();
    // A command cut by the hang-up.
    {
      auto v = LoggedIn("Q5CUT");
      v->Raw("\xFF\xFB");
    }
    radio_served("the floods");
    // NUL and control bytes inside a line are dropped.
    {
      auto u = LoggedIn("Q5CTL");
      accepted(*u, "CTL"s + tag + ",\0B\x01,C\x1B[2J,D\x07,control\x0C\x1A\x05 bytes\x00"s);
      radio_served("control bytes");
    }
    // Peers that connect and say nothing, and 500 connections opened and
    // dropped in a burst (half of them reset).
    {
      std::vector<std::unique_ptr<NetUser>> silent;
      for (int i = 0; i < 3; ++i) silent.push_back(Net());
      std::vector<int> burst;
      for (int i = 0; i < 500; ++i) {
        int fd = Loopback(port, true);
        if (fd < 0) continue;
        if (i % 2) {
          linger l{1, 0};
          ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        burst.push_back(fd);
        if (burst.size() % 50 == 0) {
          for (int b : burst) ::close(b);
          burst.clear();
        }
      }
      for (int b : burst) ::close(b);
      radio_served("500 connections");
      for (auto& s : silent) EXPECT_TRUE(s->WaitFor("Call sign: ", kLong)) << s->received();
    }
    radio_served("silent peers gone");
    // Every channel is free again: four at once log in.
    std::vector<std::unique_ptr<NetUser>> four;
    for (int i = 0; i < 4; ++i) four.push_back(LoggedIn("Q6AB" + std::string(1, static_cast<char>('A' + i))));
    accepted(*four[3], "LAST" + tag + ",B,C,D,after the burst");
    radio_served("logins after the burst");
  };

  // Two rounds warm the server up (its allocator's pools, the sanitizer's
  // quarantine); three more must leave it where it was.
  auto settle = [&] {
    for (int i = 0; i < 3; ++i) {
      radio->WaitFor("\x01never", 500);
      radio_served("settle");
    }
  };
  round(1);
  round(2);
  settle();
  const long rss0 = RssKb(pid);
  const std::size_t fds0 = OpenDescriptors(pid);
  long rss1 = rss0;
  for (int n = 3; n <= kRounds; ++n) {
    round(n);
    settle();
    rss1 = std::max(rss1, RssKb(pid));
  }
  const std::size_t fds1 = OpenDescriptors(pid);
  std::printf(
      "hostile rounds: server RSS %ld kB, at most %ld kB after three more; descriptors %zu -> %zu; "
      "slowest radio reply %lld ms\n",
      rss0, rss1, fds0, fds1, static_cast<long long>(slowest_reply_ms));
  // Each round sends more than 3 MB; what a round kept would show.
  EXPECT_LT(rss1 - rss0, 3072);
  EXPECT_LE(fds1, fds0 + 2);
  EXPECT_LT(slowest_reply_ms, 3000);

  // The store: exactly the valid lines, every character printable.
  std::string all = Ask(*radio, "L 1," + std::to_string(entries));
  for (int n = 1; n <= kRounds; ++n) {
    const std::string tag = std::to_string(n);
    EXPECT_NE(all.find("IAC" + tag + ",B,C,D,<Q5IAC-0> AFTER THE FLOOD\r"), std::string::npos) << all;
    EXPECT_NE(all.find("BIG" + tag + ",B,C,D,<Q5BIG-0> MMMM"), std::string::npos) << all;
    EXPECT_NE(all.find("CTL" + tag + ",B,C[2J,D,<Q5CTL-0> CONTROL BYTES\r"), std::string::npos) << all;
    EXPECT_NE(all.find("LAST" + tag + ",B,C,D,<Q6ABD-0> AFTER THE BURST\r"), std::string::npos) << all;
  }
  EXPECT_EQ(all.find("BAD"), std::string::npos) << all;
  EXPECT_EQ(all.find("SKIPPED"), std::string::npos) << all;
  for (char c : all)
    EXPECT_TRUE(c == '\r' || c == '\n' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c);
  EXPECT_NE(Ask(*radio, "STATUS").find("Entire DB has " + std::to_string(entries) + " records."),
            std::string::npos);
}

}  // namespace
}  // namespace vorn::e2e
