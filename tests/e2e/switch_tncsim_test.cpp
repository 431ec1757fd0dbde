// tncsim on its own as a packet switch or an adapter driver on a socket: a
// host speaking DED host mode over the socket, and what a host that comes
// and goes, or a driver that is unloaded, looks like from the host's side.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/e2e_harness.h"

namespace vorn::e2e {
namespace {

// The host's end of the socket.
class HostLink {
 public:
  explicit HostLink(const std::string& endpoint) {
    if (endpoint.find('/') != std::string::npos) {
      fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::strncpy(a.sun_path, endpoint.c_str(), sizeof a.sun_path - 1);
      connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    } else {
      fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(std::atoi(endpoint.substr(endpoint.rfind(':') + 1).c_str())));
      connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
  }
  ~HostLink() { ::close(fd_); }
  bool connected() const { return connected_; }

  void Send(const std::string& bytes) {
    EXPECT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // What the driver sends: waits up to `ms` for a first byte, then takes
  // what follows without a pause of more than 50 ms.  `closed` tells whether
  // the driver closed the link.
  std::string Read(int ms = 500, bool* closed = nullptr) {
    std::string got;
    char buf[512];
    pollfd p{fd_, POLLIN, 0};
    if (closed) *closed = false;
    while (::poll(&p, 1, got.empty() ? ms : 50) > 0) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) {
        if (closed) *closed = true;
        break;
      }
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  std::string Cmd(int channel, const std::string& cmd) {
    Send(std::string{static_cast<char>(channel), 1, static_cast<char>(cmd.size() - 1)} + cmd);
    return Read();
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

std::string Text(int channel, int code, const std::string& text) {
  return std::string{static_cast<char>(channel), static_cast<char>(code)} + text + std::string(1, '\0');
}

const std::string kHostModeString("\x01\x01\x09\x11\x18\x1bJHOST1\r", 13);

// tncsim started with `mode` ("--switch" or "--adapter") at `endpoint`.
struct Driver {
  Driver(const std::string& mode, const std::string& endpoint)
      : process({BinaryDir() + "/tncsim", mode, endpoint, "--control", "0"}, "/") {
    const std::string name = mode.substr(2);
    at = process.WaitLine("tncsim: " + name + " ", kShort).substr(9 + name.size());
    std::string stations = process.WaitLine("tncsim: stations ", kShort);
    if (at.empty() || stations.empty() || !process.WaitFor("tncsim: ready", kShort))
      throw std::runtime_error("tncsim did not start: " + process.output());
    station_port = std::atoi(stations.substr(stations.rfind(':') + 1).c_str());
  }
  // A command on tncsim's standard input; "ok" when it was done.
  std::string Command(const std::string& line) {
    process.Write(line + "\n");
    return process.WaitLine("ok", kShort);
  }
  Child process;
  std::string at;
  int station_port = 0;
};

TEST(SwitchTncSim, SwitchIsInHostModeAtOnceAndServesStations) {
  Driver sw("--switch", "0");
  EXPECT_EQ(sw.at.rfind("127.0.0.1:", 0), 0u) << sw.at;
  HostLink host(sw.at);
  ASSERT_TRUE(host.connected());
  EXPECT_EQ(host.Cmd(0, "I"), Text(0, 1, "Q0TNC"));
  // The host-mode string is a frame here: channel 1, a command of 10 bytes.
  host.Send(kHostModeString);
  EXPECT_EQ(host.Read(), Text(1, 2, "INVALID COMMAND"));

  Station a(sw.station_port, "q1xyz");
  EXPECT_TRUE(a.WaitFor("*** CONNECTED to Q0TNC", kShort));
  std::string status;
  for (int i = 0; i < 50 && status.empty(); ++i) {
    status = host.Cmd(1, "G");
    if (status == std::string("\x01\x00", 2)) status.clear();
  }
  EXPECT_EQ(status, Text(1, 3, "(1) CONNECTED to Q1XYZ"));
  host.Send(std::string("\x01\x00\x05HELLO\r", 9));
  EXPECT_EQ(host.Read(), std::string("\x01\x00", 2));
  EXPECT_TRUE(a.WaitFor("HELLO\r\n", kShort));
}

TEST(SwitchTncSim, AdapterStartsInTerminalModeOnAUnixSocket) {
  TempDir dir;
  Driver card("--adapter", dir.path() + "/card.sock");
  EXPECT_EQ(card.at, dir.path() + "/card.sock");
  HostLink host(card.at);
  ASSERT_TRUE(host.connected());
  EXPECT_EQ(host.Cmd(0, "I"), "");  // a frame means nothing in terminal mode
  host.Send(kHostModeString);
  EXPECT_EQ(host.Read(200), "");  // entering host mode is silent
  EXPECT_EQ(host.Cmd(0, "I"), Text(0, 1, "Q0TNC"));
}

TEST(SwitchTncSim, NewHostReplacesTheOldAndStartsAtAFrameBoundary) {
  Driver sw("--switch", "0");
  HostLink first(sw.at);
  ASSERT_TRUE(first.connected());
  first.Send(std::string("\x00\x01", 2));  // a frame cut short by a host that goes away
  first.Read(100);
  HostLink second(sw.at);
  ASSERT_TRUE(second.connected());
  bool closed = false;
  first.Read(kShort, &closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(second.Cmd(0, "I"), Text(0, 1, "Q0TNC"));
}

TEST(SwitchTncSim, UnloadedDriverRefusesTheHostUntilItIsBack) {
  TempDir dir;
  for (const std::string& endpoint : {std::string("0"), dir.path() + "/sw.sock"}) {
    SCOPED_TRACE(endpoint);
    Driver sw("--switch", endpoint);
    {
      HostLink host(sw.at);
      ASSERT_TRUE(host.connected());
      EXPECT_EQ(sw.Command("unplug"), "ok");
      bool closed = false;
      host.Read(kShort, &closed);
      EXPECT_TRUE(closed);
    }
    EXPECT_FALSE(HostLink(sw.at).connected());
    EXPECT_EQ(sw.Command("replug"), "ok");
    HostLink again(sw.at);  // the same place as before
    ASSERT_TRUE(again.connected());
    EXPECT_EQ(again.Cmd(0, "I"), Text(0, 1, "Q0TNC"));
  }
}

}  // namespace
}  // namespace vorn::e2e
