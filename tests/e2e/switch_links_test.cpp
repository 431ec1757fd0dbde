// One server, three kinds of interface: a TNC on a pseudo-terminal, a
// packet switch on a loopback TCP socket and an adapter driver on a Unix
// socket, each a tncsim of its own.  Stations on all three are greeted,
// served and can TELL each other; a driver that is missing or goes away is
// reported and waited for without using the processor.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/e2e_harness.h"

namespace vorn::e2e {
namespace {

// tncsim serving a switch or an adapter driver on a socket, with its
// control port.
class SocketSim {
 public:
  // mode "--switch" or "--adapter"; endpoint "0" (a free TCP port) or a path.
  SocketSim(const std::string& mode, const std::string& endpoint, const std::string& call)
      : process({BinaryDir() + "/tncsim", mode, endpoint, "--call", call, "--control", "0"}, "/") {
    const std::string name = mode.substr(2);
    endpoint_ = process.WaitLine("tncsim: " + name + " ", kShort).substr(9 + name.size());
    std::string stations = process.WaitLine("tncsim: stations ", kShort);
    std::string control = process.WaitLine("tncsim: control ", kShort);
    if (endpoint_.empty() || stations.empty() || control.empty() || !process.WaitFor("tncsim: ready", kShort))
      throw std::runtime_error("tncsim did not start: " + process.output());
    station_port = std::atoi(stations.substr(stations.rfind(':') + 1).c_str());
    control_port_ = std::atoi(control.substr(control.rfind(':') + 1).c_str());
  }
  ~SocketSim() {
    if (control_fd_ >= 0) ::close(control_fd_);
  }
  const std::string& endpoint() const { return endpoint_; }

  std::string Control(const std::string& command) {
    if (control_fd_ < 0) {
      control_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(control_port_));
      if (::connect(control_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "no control port";
    }
    const std::string line = command + "\n";
    if (::send(control_fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
      return "send failed";
    std::string answer;
    const int64_t end = NowMs() + kShort;
    while (answer.find('\n') == std::string::npos && NowMs() < end) {
      pollfd p{control_fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      ssize_t n = ::read(control_fd_, buf, sizeof buf);
      if (n <= 0) break;
      answer.append(buf, static_cast<std::size_t>(n));
    }
    return answer.substr(0, answer.find('\n'));
  }

  Child process;
  int station_port = 0;

 private:
  std::string endpoint_;
  int control_port_ = 0;
  int control_fd_ = -1;
};

const char* const kWelcome = "VORN/Data Emergency Response Database V1.5 Online...\r\n>";

class SwitchLinks : public ::testing::Test {
 protected:
  // The server with interface A on the pseudo-terminal (DED), B on the
  // switch (vector 127) and C on the adapter (vector 96).  The polls per
  // byte are raised (to about 1 s and 0.5 s) so that a loaded machine never
  // times out a byte that is on its way.
  void Start() {
    ded = std::make_unique<TncSim>(std::vector<std::string>{"--call", "Q0DED"});
    sw = std::make_unique<SocketSim>("--switch", "0", "Q0SW");
    card = std::make_unique<SocketSim>("--adapter", dir.path() + "/card.sock", "Q0CARD");
    dir.Write("VORNDATA.CFG",
              "SERIALPORT 1 " + ded->device + "\n" +         //
                  "SOFTINT 127 " + sw->endpoint() + "\n" +   //
                  "SOFTINT 96 " + card->endpoint() + "\n" +  //
                  "BPQRETRY 4000\n"                          //
                  "PCPARETRY 2000\n"                         //
                  "ATTACH LOCAL TYPE=DED BAUD=9600 PORT=1 USERS=3\n"
                  "ATTACH NODE TYPE=BPQ BPQVEC=127 USERS=3\n"
                  "ATTACH CARD TYPE=DRSI DRSIVEC=96 USERS=3\n");
    server =
        std::make_unique<Child>(std::vector<std::string>{BinaryDir() + "/vorndata", "--batch"}, dir.path());
    for (const char* line :
         {"TNC synchronized;   Host mode established.", "VORN/Data callsign for this port is now Q0DED",
          "VORN/Data callsign for this port is now SWITCH",
          "Sending TNC cmd: U1 VORN/Data Emergency Response Database V1.5 Online...",
          "VORN/Data callsign for this port is now Q0CARD"}) {
      ASSERT_TRUE(server->WaitFor(line, kLong)) << line << "\n" << Log();
    }
  }

  // A station that connected and got the greeting, which ends in the first
  // prompt.
  std::unique_ptr<Station> Connect(int port, const std::string& call, const std::string& tnc_call) {
    auto s = std::make_unique<Station>(port, call);
    EXPECT_TRUE(s->WaitFor("*** CONNECTED to " + tnc_call, kShort)) << s->received();
    EXPECT_TRUE(s->WaitFor(kWelcome, kLong)) << s->received() << "\n" << Log();
    return s;
  }

  std::string Ask(Station& s, const std::string& line) { return e2e::Ask(s, line, *server); }

  std::string Log() { return server ? server->output() : ""; }

  void TearDown() override {
    if (!server) return;
    server->CloseInput();  // the end of batch input is Ctrl-F3
    EXPECT_EQ(server->Wait(kLong), 0) << Log();
    EXPECT_NE(Log().find("VORN/Data ends..."), std::string::npos);
  }

  TempDir dir;
  std::unique_ptr<TncSim> ded;
  std::unique_ptr<SocketSim> sw;
  std::unique_ptr<SocketSim> card;
  std::unique_ptr<Child> server;
};

TEST_F(SwitchLinks, StationsOnAllThreeKindsAreServedAndTalkToEachOther) {
  Start();
  // The switch gets no U1, Y or I; the adapter gets them like a TNC.
  EXPECT_NE(card->Control("status").find("3 of 10 channels"), std::string::npos);
  EXPECT_NE(sw->Control("status").find("10 of 10 channels"), std::string::npos);

  auto a = Connect(ded->station_port, "Q1AAA", "Q0DED");
  auto b = Connect(sw->station_port, "Q2BBB", "Q0SW");
  auto c = Connect(card->station_port, "Q3CCC", "Q0CARD");
  EXPECT_TRUE(server->WaitFor("Link status: (1) CONNECTED to Q2BBB", kShort));

  // Each is served; an entry made on one is found from the others.
  EXPECT_NE(Ask(*b, "smith,john,denver,ok,made on the switch").find(": data input accepted, #1."),
            std::string::npos);
  EXPECT_NE(Ask(*c, "/1,SMITH").find("MADE ON THE SWITCH"), std::string::npos);
  EXPECT_NE(Ask(*a, "STATUS").find("Entire DB has 1 records."), std::string::npos);
  std::string help = Ask(*c, "HELP");
  EXPECT_NE(help.find(" To log off:         Bye"), std::string::npos) << help;

  // TELL across the interfaces, in a ring.
  struct Tell {
    Station* from;
    Station* to;
    const char* line;
    const char* seen;
  };
  const Tell tells[] = {
      {a.get(), b.get(), "TELL Q2BBB from the pty", "Q1AAA-0> from the pty"},
      {b.get(), c.get(), "TELL Q3CCC from the switch", "Q2BBB-0> from the switch"},
      {c.get(), a.get(), "TELL Q1AAA from the card", "Q3CCC-0> from the card"},
  };
  for (const Tell& t : tells) {
    SCOPED_TRACE(t.line);
    t.from->Send(t.line);
    EXPECT_TRUE(t.to->WaitFor(t.seen, kLong)) << t.to->received() << "\n" << Log();
    EXPECT_TRUE(t.from->WaitPrompt(kLong));
  }

  std::string users = Ask(*b, "USERS");
  for (const char* row : {"Users at Q0DED (LOCAL): Q1AAA-0   ", "Users at SWITCH (NODE): Q2BBB-0   ",
                          "Users at Q0CARD (CARD): Q3CCC-0   "}) {
    EXPECT_NE(users.find(row), std::string::npos) << row << "\n" << users;
  }

  // BYE on the switch: the server disconnects the station there.
  b->Send("BYE");
  EXPECT_TRUE(b->WaitClosed(kLong)) << b->received();
  EXPECT_TRUE(server->WaitFor("Link status: (1) DISCONNECTED fm Q2BBB", kLong)) << Log();
  EXPECT_NE(Ask(*c, "STATUS").find("Entire DB has 1 records."), std::string::npos);
}

TEST_F(SwitchLinks, SilentOrMissingDriverIsWaitedForWithoutSpinning) {
  Start();
  auto b = Connect(sw->station_port, "Q2BBB", "Q0SW");
  auto c = Connect(card->station_port, "Q3CCC", "Q0CARD");

  // Drivers that are there but say nothing: every byte is waited for in the
  // kernel.
  EXPECT_EQ(sw->Control("mute"), "ok");
  EXPECT_EQ(card->Control("mute"), "ok");
  std::size_t mark = server->output().size();
  for (const char* line : {"Error-timeout in BPQin loop.", "Error-timeout in DRSIin loop."}) {
    server->cursor = mark;
    EXPECT_TRUE(server->WaitFor(line, kLong)) << line << "\n" << Log().substr(mark);
  }
  double before = server->CpuSeconds();
  server->Pump(3000);
  double used = server->CpuSeconds() - before;
  EXPECT_LT(used, 0.6) << "CPU seconds in 3 s with both drivers silent";
  EXPECT_EQ(sw->Control("unmute"), "ok");
  EXPECT_EQ(card->Control("unmute"), "ok");
  EXPECT_NE(Ask(*b, "STATUS").find("Entire DB has 0 records."), std::string::npos);
  EXPECT_NE(Ask(*c, "STATUS").find("Entire DB has 0 records."), std::string::npos);

  // Drivers that are unloaded, then loaded again.
  EXPECT_EQ(sw->Control("unplug"), "ok");
  EXPECT_EQ(card->Control("unplug"), "ok");
  mark = server->output().size();
  for (const char* line : {"Error-in BPQout, AH=1 after send, AL=", "Error-timeout in BPQin loop.",
                           "Error-in DRSIout, AH=1 after send, AL=", "Error-timeout in DRSIin loop."}) {
    server->cursor = mark;
    EXPECT_TRUE(server->WaitFor(line, kLong)) << line << "\n" << Log().substr(mark);
  }
  // And a driver that is gone is waited for the same way.
  before = server->CpuSeconds();
  server->Pump(3000);
  used = server->CpuSeconds() - before;
  EXPECT_LT(used, 0.6) << "CPU seconds in 3 s with both drivers gone";

  EXPECT_EQ(sw->Control("replug"), "ok");
  EXPECT_EQ(card->Control("replug"), "ok");
  // The links come back on their own; the stations were never dropped.
  EXPECT_NE(Ask(*b, "STATUS").find("Entire DB has 0 records."), std::string::npos);
  EXPECT_NE(Ask(*c, "STATUS").find("Entire DB has 0 records."), std::string::npos);
}

// A switch whose driver is not there at all: the bring-up goes through its
// steps with the time-out and send error lines, the server keeps running
// and is ended in the orderly way.
TEST(SwitchLinksAlone, MissingDriverAtStartIsNoCrash) {
  TempDir dir;
  dir.Write("VORNDATA.CFG", "SOFTINT 127 " + dir.path() +
                                "/nobody.sock\n"
                                "ATTACH NODE TYPE=BPQ BPQVEC=127 USERS=2\n");
  Child server({BinaryDir() + "/vorndata", "--batch"}, dir.path());
  ASSERT_TRUE(server.WaitFor("VORN/Data callsign for this port is now SWITCH", kLong)) << server.output();
  ASSERT_TRUE(server.WaitFor("Error-in BPQout, AH=1 after send, AL=G", kLong)) << server.output();
  ASSERT_TRUE(server.WaitFor("Error-timeout in BPQin loop.", kLong)) << server.output();
  server.CloseInput();
  EXPECT_EQ(server.Wait(kLong), 0) << server.output();
  EXPECT_NE(server.output().find("VORN/Data ends..."), std::string::npos);
}

}  // namespace
}  // namespace vorn::e2e
