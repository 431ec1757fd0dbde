// Byte-stream drivers over a listening socket, and a peer that goes away.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "platform/linux_devices.h"
#include "support/fixture.h"

namespace vorn {
namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// The switch or adapter driver's side: a listening socket.
class Listener {
 public:
  // A Unix socket at `path`, or TCP on a free loopback port when empty.
  explicit Listener(const std::string& path = {}) {
    if (!path.empty()) {
      fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
      endpoint = path;
    } else {
      fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
      socklen_t len = sizeof a;
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
      endpoint = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    }
    ::listen(fd_, 4);
  }
  ~Listener() {
    DropPeer();
    ::close(fd_);
  }
  // Takes the next connection, waiting up to a second.
  bool Accept() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 1000) != 1) return false;
    DropPeer();
    peer_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return peer_ >= 0;
  }
  void Put(std::string_view s) {
    ASSERT_EQ(::write(peer_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  std::string Get(std::size_t n) {
    std::string out;
    while (out.size() < n) {
      pollfd p{peer_, POLLIN, 0};
      if (::poll(&p, 1, 1000) != 1) break;
      char buf[64];
      ssize_t r = ::read(peer_, buf, std::min(sizeof buf, n - out.size()));
      if (r <= 0) break;
      out.append(buf, static_cast<std::size_t>(r));
    }
    return out;
  }
  void DropPeer() {
    if (peer_ >= 0) ::close(peer_);
    peer_ = -1;
  }
  std::string endpoint;

 private:
  int fd_ = -1;
  int peer_ = -1;
};

class PlatformStreams : public VornTest {
 protected:
  // Reads one byte, polling as the transport does.
  bool Get(uint8_t vector, uint8_t* b) {
    for (int i = 0; i < 50; ++i)
      if (streams.Receive(vector, b, 20000)) return true;
    return false;
  }
  WakeSource wake;
  LinuxByteStreams streams{&wake};
};

TEST_F(PlatformStreams, BytesBothWaysOverTcpAndUnixSockets) {
  Listener tcp;
  Listener unix_socket(dir.path() + "/switch.sock");
  const std::pair<uint8_t, Listener*> ends[] = {{0x7F, &tcp}, {0xFF, &unix_socket}};
  for (auto [vector, l] : ends) {
    streams.SetEndpoint(vector, l->endpoint);
    EXPECT_TRUE(streams.Send(vector, 0x01)) << l->endpoint;  // connects on first use
    EXPECT_TRUE(streams.Send(vector, 'G'));
    ASSERT_TRUE(l->Accept());
    EXPECT_EQ(l->Get(2), "\x01G");
    l->Put(std::string("\x01\x00", 2));
    uint8_t b = 0xAA;
    ASSERT_TRUE(Get(vector, &b));
    EXPECT_EQ(b, 0x01);
    ASSERT_TRUE(Get(vector, &b));
    EXPECT_EQ(b, 0x00);
    auto t0 = Clock::now();
    EXPECT_FALSE(streams.Receive(vector, &b, 40000));
    EXPECT_GE(MsSince(t0), 40);
  }
}

TEST_F(PlatformStreams, PeerThatGoesAwayIsReconnectedLater) {
  Listener l;
  const uint8_t v = 0x7F;
  streams.SetEndpoint(v, l.endpoint);
  ASSERT_TRUE(streams.Send(v, 'A'));
  ASSERT_TRUE(l.Accept());
  EXPECT_EQ(l.Get(1), "A");

  l.DropPeer();
  uint8_t b;
  // Sends into a closed connection are refused sooner or later, never with
  // SIGPIPE (which would end this test program).
  bool refused = false;
  for (int i = 0; i < 50 && !refused; ++i) refused = !streams.Send(v, 'x');
  EXPECT_TRUE(refused);
  EXPECT_FALSE(streams.Receive(v, &b, 10000));
  EXPECT_FALSE(streams.Connected(v));

  // The listener is still there: after a second a new connection is made.
  auto t0 = Clock::now();
  bool sent = false;
  while (!sent && MsSince(t0) < 3000) {
    sent = streams.Send(v, 'B');
    if (!sent) streams.Receive(v, &b, 50000);
  }
  ASSERT_TRUE(sent);
  EXPECT_GE(MsSince(t0), 500);
  ASSERT_TRUE(l.Accept());
  EXPECT_EQ(l.Get(1), "B");
}

TEST_F(PlatformStreams, NoDriverMeansRefusedSendsAndQuietPolls) {
  uint8_t b;
  EXPECT_FALSE(streams.Send(0x60, 1));  // no endpoint at all
  streams.SetEndpoint(0x61, dir.path() + "/nobody.sock");
  streams.SetEndpoint(0x62, "127.0.0.1:1");
  for (uint8_t v : {uint8_t{0x60}, uint8_t{0x61}, uint8_t{0x62}}) {
    EXPECT_FALSE(streams.Send(v, 1));
    auto t0 = Clock::now();
    EXPECT_FALSE(streams.Receive(v, &b, 30000));
    EXPECT_GE(MsSince(t0), 30);  // each poll waits its bound: no spinning
  }
}

}  // namespace
}  // namespace vorn
