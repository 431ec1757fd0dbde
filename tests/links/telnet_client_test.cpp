// The Debian telnet client on a real pseudo-terminal against the listener:
// the option negotiation of a password prompt as a real client does it.
// The client process is bounded in time and ended by its pid.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "links/hostmode.h"
#include "links/logins.h"
#include "links/telnet.h"
#include "support/fixture.h"

namespace vorn {
namespace {

constexpr const char* kTelnet = "/usr/bin/telnet";

class TelnetClientTest : public VornTest {
 protected:
  TelnetClientTest() { fake.poller.real_wait_ms = 5; }
  ~TelnetClientTest() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }

  void Spawn(int port) {
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::setenv("TERM", "dumb", 1);
      const std::string p = std::to_string(port);
      ::execl(kTelnet, "telnet", "127.0.0.1", p.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }

  // One pass: the side's work, the host, what the terminal shows, a wait.
  void Pass() {
    side->Service();
    Host();
    char buf[1024];
    long n;
    while ((n = ::read(master_, buf, sizeof buf)) > 0) screen.append(buf, static_cast<std::size_t>(n));
    int64_t due = side->NextDueUs();
    int64_t deadline = fake.poller.NowUs() + 10'000;
    if (due >= 0 && due < deadline) deadline = due;
    fake.poller.WaitUntil(deadline);
  }
  // Passes until the terminal shows `text` after the cursor, for at most
  // 20 s of real time.
  bool WaitScreen(const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      Pass();
      std::size_t at = screen.find(text, cursor);
      if (at != std::string::npos) {
        cursor = at + text.size();
        return true;
      }
    }
    return false;
  }
  void Type(const std::string& keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), (long)keys.size());
  }

  void Host() {
    Text r;
    int16_t code;
    while ((code = tnc.Transact(1, KindCommand, "G", r)) != RcNothing) {
      if (code == RcLinkStatus && r.str() == "(1) CONNECTED to Q1ABC")
        tnc.Transact(1, KindInfo, "Welcome, Q1ABC\r>", r);
      if (code == RcUserData) {
        got.push_back(r.str());
        tnc.Transact(1, KindInfo, "73\r", r);
        tnc.Transact(1, KindCommand, "D", r);
      }
      if (code != RcLinkStatus && code != RcUserData) break;
    }
  }

  // Exit status of the client, or -1 when it has not ended within 10 s.
  int WaitExit() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      }
      Pass();  // the terminal is read meanwhile
    }
    return -1;
  }

  InprocTnc tnc{2, "Q0SRV"};
  std::unique_ptr<TelnetSide> side;
  std::vector<std::string> got;
  std::string screen;
  std::size_t cursor = 0;
  pid_t pid_ = -1;
  int master_ = -1;
};

TEST_F(TelnetClientTest, TheClientHidesThePasswordAndEchoesAgainAfterIt) {
  if (::access(kTelnet, X_OK) != 0) GTEST_SKIP() << "no telnet client (test.sh installs it)";
  ASSERT_EQ(SetUserHash("USERS.PWD", "Q1ABC", HashPassword("hush")), 0);
  TelnetOptions o;
  o.users_file = "USERS.PWD";
  side = std::make_unique<TelnetSide>(tnc, o);
  std::string error;
  ASSERT_TRUE(side->Start(&error)) << error;

  Spawn(side->port());
  ASSERT_TRUE(WaitScreen("Call sign: ")) << screen;
  Type("q1abc\r");
  ASSERT_TRUE(WaitScreen("q1abc")) << screen;  // echoed by the client's terminal
  ASSERT_TRUE(WaitScreen("Password: ")) << screen;
  Type("hush\r");
  ASSERT_TRUE(WaitScreen("Welcome, Q1ABC\r\n>")) << screen;
  // The password never showed on the terminal.
  EXPECT_EQ(screen.find("hush"), std::string::npos) << screen;
  // After the login the client echoes again, and a line reaches the TNC.
  Type("S SMITH\r");
  ASSERT_TRUE(WaitScreen("S SMITH")) << screen;
  ASSERT_TRUE(WaitScreen("73\r\n")) << screen;
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], "S SMITH\r");
  // The server disconnected it: the client ends by itself.
  EXPECT_EQ(WaitExit(), 0) << screen;
}

}  // namespace
}  // namespace vorn
