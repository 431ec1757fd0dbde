// The radio lab itself: the air channel alone, then two real soundcard
// modems carrying an AX.25 link, then the server's AGW client serving a
// station over the air.
#include "support/radio_lab.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "links/agw.h"
#include "links/hostmode.h"
#include "platform/fake.h"
#include "support/agw_station.h"

namespace vorn::radio {
namespace {

// Milliseconds from the steady clock, so the deadlines below do not move when the wall clock is
// set.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A UDP socket bound to loopback at `port`, where the test itself receives a station's audio. A
// failed bind only records a test failure, and the descriptor is still returned.
int BoundUdp(int port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// What a station hears: the loud stretches of its audio stream (datagrams
// with a sample other than 0), and the loudest sample.
struct Heard {
  // Counts rises from silence to sound: a stretch begins at a datagram with any nonzero sample
  // when the datagram before it had none. Because `loud` lasts across calls to Take, a burst
  // spread over many datagrams and many calls counts once.
  int stretches = 0;
  int loudest = 0;
  long datagrams = 0;
  bool loud = false;
  // Drains every waiting datagram without blocking and stops at the first empty or failed recv.
  void Take(int fd) {
    char buf[2048];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) return;
      ++datagrams;
      bool any = false;
      for (ssize_t i = 0; i + 1 < n; i += 2) {
        // Little-endian 16-bit samples built from byte pairs; for example bytes 0x10, 0x27 give
        // 0x2710 = 10000. An odd last byte is skipped.
        int16_t v =
            static_cast<int16_t>(static_cast<uint8_t>(buf[i]) | (static_cast<uint8_t>(buf[i + 1]) << 8));
        if (v != 0) any = true;
        loudest = std::max(loudest, std::abs(static_cast<int>(v)));
      }
      if (any && !loud) ++stretches;
      loud = any;
    }
  }
};

TEST(AirTest, EachStationHearsTheOthersAndTheGivenShareIsLost) {
  std::string why;
  // The air program must be built and executable before anything is started.
  ASSERT_EQ(::access((std::string(VORN_BINARY_DIR) + "/vorn_air").c_str(), X_OK), 0);
  char tmpl[] = "/tmp/vorn-air-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::vector<int> ports = FreePorts(2, true);
  const int rx_a = BoundUdp(ports[0]), rx_b = BoundUdp(ports[1]);
  {
    LabProcess air;
    ASSERT_TRUE(air.Start({std::string(VORN_BINARY_DIR) + "/vorn_air", "--loss", "0.5", "--max-seconds", "30",
                           "a.fifo:" + std::to_string(ports[0]), "b.fifo:" + std::to_string(ports[1])},
                          dir, dir + "/air.log", 40, &why))
        << why;
    auto log = [&] {
      std::ifstream f(dir + "/air.log");
      return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    };
    const int64_t start = NowMs();
    // Waits up to 10 s for the air to report ready. Opening a FIFO for writing with O_NONBLOCK
    // fails while no reader has it open, so the open below depends on this wait.
    while (log().find("air: ready") == std::string::npos && NowMs() - start < 10000)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(log().find("air: ready"), std::string::npos) << log();

    // Station A sends four bursts of 0.1 s, a quarter second apart; with a
    // loss of one half, the 2nd and the 4th are lost.
    const int fifo = ::open((dir + "/a.fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    // 4410 samples of amplitude 10000 are the 0.1 s burst. Each write is 8820 bytes and must go
    // through whole.
    const std::vector<int16_t> burst(4410, 10000);
    Heard a, b;
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(::write(fifo, burst.data(), burst.size() * 2), static_cast<ssize_t>(burst.size() * 2));
      // After each burst both receivers are drained for 350 ms, which leaves silence between
      // bursts so that b counts each burst it hears as its own stretch.
      const int64_t until = NowMs() + 350;
      while (NowMs() < until) {
        pollfd p[2] = {{rx_a, POLLIN, 0}, {rx_b, POLLIN, 0}};
        ::poll(p, 2, 20);
        a.Take(rx_a);
        b.Take(rx_b);
      }
    }
    ::close(fifo);
    EXPECT_EQ(b.stretches, 2) << log();
    EXPECT_EQ(b.loudest, 3000);  // gain 0.3
    EXPECT_EQ(a.stretches, 0);   // a station never hears itself
    EXPECT_GT(a.datagrams, 50);  // but silence all the time
    const std::string text = log();
    std::size_t lost = 0;
    // `++at` restarts the search just past each match's first character, so every log line is
    // counted once.
    for (std::size_t at = 0; (at = text.find("TX start (lost)", at)) != std::string::npos; ++at) ++lost;
    EXPECT_EQ(lost, 2u) << text;
  }
  ::close(rx_a);
  ::close(rx_b);
  // Runs after the block has closed, once the air's process object is gone.
  std::filesystem::remove_all(dir);
}

class RadioLabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!RadioLab::Available(&why)) GTEST_SKIP() << why;
  }
};

TEST_F(RadioLabTest, TwoModemsCarryALinkOverTheAir) {
  RadioLab lab;
  ASSERT_TRUE(lab.ready()) << lab.error();
  AgwStation a(lab.agw_port(0), "N0AAA", "A"), b(lab.agw_port(1), "N0BBB", "B");
  ASSERT_TRUE(a.Open()) << a.Transcript() << lab.Logs();
  ASSERT_TRUE(b.Open()) << b.Transcript() << lab.Logs();
  auto why = [&] { return a.Transcript() + b.Transcript() + lab.Logs(); };

  // The three intervals are measured on station a's clock and printed, not asserted.
  const double t0 = a.Seconds();
  ASSERT_TRUE(a.Connect("N0BBB", 20000)) << why();
  // WaitConnect gives the call of the station that connected in.
  EXPECT_EQ(b.WaitConnect(5000), "N0AAA") << why();
  const double t1 = a.Seconds();
  a.SendLine("Hello from the radio user");
  ASSERT_TRUE(b.WaitFor("Hello from the radio user\r", 20000)) << why();
  b.SendLine("ECHO: Hello from the radio user");
  ASSERT_TRUE(a.WaitFor("ECHO: Hello from the radio user\r", 20000)) << why();
  const double t2 = a.Seconds();
  ASSERT_TRUE(a.Disconnect(20000)) << why();
  EXPECT_TRUE(b.WaitDisconnected(5000)) << why();
  const double t3 = a.Seconds();
  std::printf("radio lab (fast timing): connect %.2f s, a line and its echo %.2f s, disconnect %.2f s\n",
              t1 - t0, t2 - t1, t3 - t2);
}

TEST_F(RadioLabTest, TheAgwClientServesAStationOverTheAir) {
  RadioLab lab;
  ASSERT_TRUE(lab.ready()) << lab.error();

  // The server's side: the AGW client on modem A, an in-process TNC behind
  // it, driven by host-mode transactions.
  FakePlatform fake;
  fake.poller.real_wait_ms = 20;
  InprocTnc tnc(4, "Q0SRV");
  Text r;
  // Sets the text the station later waits for right after it connects. It is set before the client
  // starts.
  tnc.Transact(0, KindCommand, "U1 Welcome to the database", r);
  std::vector<std::string> log;
  AgwSettings s;
  s.name = "AIR";
  s.call = "Q0SRV";
  s.tcp_port = lab.agw_port(0);
  AgwClient client(tnc, s, [&](std::string_view line) { log.emplace_back(line); });
  std::size_t most_held = 0;
  // One service round. It records the most that channel 1 has held, then sleeps until the sooner
  // of 20 ms ahead and the client's next due time, never earlier than now. With now = 1,000,000 µs
  // and due = 1,005,000, the wait ends at 1,005,000; a due time already past gives now. A negative
  // due time means nothing is due.
  auto pass = [&] {
    client.Service();
    most_held = std::max(most_held, client.Backlog(1));
    const int64_t now = fake.poller.NowUs();
    int64_t until = now + 20'000;
    const int64_t due = client.NextDueUs();
    if (due >= 0) until = std::min(until, std::max(due, now));
    fake.poller.WaitUntil(until);
  };
  // Asks the TNC for channel `ch`'s pending output with "G". Nothing pending gives "", anything
  // else gives "code:text", such as "3:(1) CONNECTED to N0BBB".
  auto poll = [&](int ch) {
    Text t;
    int16_t rc = tnc.Transact(static_cast<uint8_t>(ch), KindCommand, "G", t);
    return rc == RcNothing ? std::string() : std::to_string(rc) + ":" + t.str();
  };
  // Text for the station goes in info transactions of at most 128 bytes each on channel 1.
  auto to_user = [&](const std::string& text) {
    for (std::size_t at = 0; at < text.size(); at += 128) {
      Text t;
      tnc.Transact(1, KindInfo, text.substr(at, 128), t);
    }
  };
  std::string err;
  ASSERT_TRUE(client.Start(&err)) << err;

  AgwStation user(lab.agw_port(1), "N0BBB", "user");
  ASSERT_TRUE(user.Open()) << user.Transcript() << lab.Logs();
  auto why = [&] {
    std::string text = user.Transcript();
    for (const std::string& l : log) text += l + "\n";
    return text + lab.Logs();
  };
  // The client moves only while `pass` runs, so every wait here drives it.
  ASSERT_TRUE(user.Await([&] { return client.registered(); }, 10000, pass)) << why();

  // Connected and greeted.
  ASSERT_TRUE(user.Connect("Q0SRV", 20000, pass)) << why();
  ASSERT_TRUE(user.WaitFor("Welcome to the database", 20000, pass)) << why();
  EXPECT_EQ(poll(1), "3:(1) CONNECTED to N0BBB");

  // A line comes in; a reply of six frames goes out, a window at a time.
  user.SendLine("/1,SMITH");
  std::string got;
  ASSERT_TRUE(user.Await([&] { return (got = poll(1)) != ""; }, 20000, pass)) << why();
  EXPECT_EQ(got, "7:/1,SMITH\r");
  std::string reply;
  // Entries of 32 or 33 characters until the text reaches 700: 22 entries, 717 characters. With
  // "End of search\r" that makes 731, or six 128-byte pieces.
  for (int i = 1; reply.size() < 700; ++i)
    reply += "Entry " + std::to_string(i) + ": SMITH, JOHN, 1 MAIN ST\r";
  reply += "End of search\r";
  to_user(reply);
  ASSERT_TRUE(user.WaitFor("End of search\r", 60000, pass)) << why();
  EXPECT_NE(user.received().find(reply), std::string::npos);
  // Shows that part of the reply waited in the client rather than all of it going out at once.
  EXPECT_GT(most_held, 0u);  // some of it was held in the server

  // The server's disconnect: the last text arrives before the link ends.
  to_user(std::string(200, '-') + "\r73 de Q0SRV\r");
  Text d;
  // The disconnect is issued after the last text has been queued. The ends_with check below shows
  // that this text still reached the station.
  tnc.Transact(1, KindCommand, "D", d);
  EXPECT_EQ(poll(1), "3:(1) DISCONNECTED fm N0BBB");
  ASSERT_TRUE(user.WaitDisconnected(30000, pass)) << why();
  EXPECT_TRUE(user.received().ends_with("73 de Q0SRV\r")) << why();

  // Again, then the modem goes away under the station and comes back.
  ASSERT_TRUE(user.Connect("Q0SRV", 20000, pass)) << why();
  ASSERT_TRUE(user.WaitFor("Welcome to the database", 20000, pass)) << why();
  EXPECT_EQ(poll(1), "3:(1) CONNECTED to N0BBB");
  // Clearing the log leaves only the restart's messages for the checks below.
  log.clear();
  // When modem A goes away, the client loses its registration and channel 1 reports a disconnect.
  // The client then registers again without help from the test.
  ASSERT_TRUE(lab.Restart(0)) << lab.error();
  ASSERT_TRUE(user.Await([&] { return !client.registered(); }, 10000, pass)) << why();
  EXPECT_EQ(poll(1), "3:(1) DISCONNECTED fm N0BBB");
  ASSERT_TRUE(user.Await([&] { return client.registered(); }, 20000, pass)) << why();
  std::string lines;
  for (const std::string& l : log) lines += l + "\n";
  EXPECT_NE(lines.find("closed the connection; 1 station hung up; trying again in 1 s"), std::string::npos)
      << lines;
  EXPECT_NE(lines.find("Q0SRV registered at the modem"), std::string::npos) << lines;
}

}  // namespace
}  // namespace vorn::radio
