// The one wait: handles, timers and the keyboard (Linux backend on real
// descriptors, and the fake on its virtual clock), and the network service
// on loopback.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/fake.h"
#include "platform/linux.h"
#include "platform/linux_devices.h"
#include "platform/linux_wait.h"

namespace vorn {
namespace {

struct SocketPair {
  // Both ends are non-blocking, so a read from an empty socket returns -1 at once instead of
  // stalling the test.
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd), 0); }
  ~SocketPair() {
    ::close(fd[0]);
    ::close(fd[1]);
  }
  int fd[2] = {-1, -1};
};

TEST(LinuxPollerTest, AHandleThatBecomesReadableEndsTheWaitAtOnce) {
  WakeSource wake;
  LinuxPoller poller(&wake);
  SocketPair sp;
  std::string got;
  poller.Watch(sp.fd[0], IoIn, [&](unsigned ready) {
    ASSERT_TRUE(ready & IoIn);
    char buf[64];
    long n = ::read(sp.fd[0], buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
  });
  // The peer writes 20 ms into a wait of 10 seconds (from a timer of the
  // same wait, so the test needs no thread).
  poller.AddTimer(poller.NowUs() + 20000, [&] { ASSERT_EQ(::write(sp.fd[1], "abc", 3), 3); });
  const int64_t t0 = poller.NowUs();
  // WaitUntil returns true once it has run a timer or callback; this first call runs the timer at
  // about 20 ms, which writes the bytes.
  EXPECT_TRUE(poller.WaitUntil(t0 + 10000000));  // the timer
  EXPECT_TRUE(poller.WaitUntil(t0 + 10000000));  // the bytes it made ready
  EXPECT_EQ(got, "abc");
  // Both waits had a 10 s deadline, so ending within 5 s shows that readiness cut the wait short.
  EXPECT_LT(poller.NowUs() - t0, 5000000) << "the wait ran to its deadline";
}

TEST(LinuxPollerTest, TimersFireInTheOrderOfTheirDeadlines) {
  WakeSource wake;
  LinuxPoller poller(&wake);
  std::vector<int> fired;
  const int64_t t0 = poller.NowUs();
  poller.AddTimer(t0 + 30000, [&] { fired.push_back(3); });
  poller.AddTimer(t0 + 10000, [&] { fired.push_back(1); });
  // AddTimer returns an id, and CancelTimer takes it away before any wait, so 99 must never
  // appear.
  int cancelled = poller.AddTimer(t0 + 15000, [&] { fired.push_back(99); });
  poller.AddTimer(t0 + 20000, [&] { fired.push_back(2); });
  poller.CancelTimer(cancelled);
  while (fired.size() < 3 && poller.NowUs() - t0 < 5000000) poller.WaitUntil(t0 + 5000000);
  EXPECT_EQ(fired, (std::vector<int>{1, 2, 3}));
  // The last timer is due at 30 ms, so at least 30000 us must have passed before all three have
  // fired.
  EXPECT_GE(poller.NowUs() - t0, 30000);
}

TEST(LinuxPollerTest, NothingToDoIsOneSleepInTheKernel) {
  WakeSource wake;
  LinuxPoller poller(&wake);
  SocketPair sp;
  poller.Watch(sp.fd[0], IoIn, [](unsigned) {});
  const long before = poller.kernel_waits();
  const int64_t t0 = poller.NowUs();
  // False means nothing ran: the socket stayed silent and no timer was due before the deadline.
  EXPECT_FALSE(poller.WaitUntil(t0 + 100000));
  EXPECT_GE(poller.NowUs() - t0, 100000);
  EXPECT_LE(poller.kernel_waits() - before, 2);  // one, and one more after a signal at most
}

TEST(LinuxPollerTest, WaitsForOneDescriptorServeTheWatchedHandles) {
  // A serial or stream byte wait (WaitFd on the wake source) moves the
  // bytes of watched sockets meanwhile.
  WakeSource wake;
  LinuxPoller poller(&wake);
  SocketPair watched, waited;
  std::string got;
  poller.Watch(watched.fd[0], IoIn, [&](unsigned) {
    char buf[16];
    long n = ::read(watched.fd[0], buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
  });
  ASSERT_EQ(::write(watched.fd[1], "x", 1), 1);
  // The waited socket gets nothing, so the 30 ms wait times out, yet the watched socket's byte was
  // read during it.
  EXPECT_EQ(WaitFd(waited.fd[0], POLLIN, 30000, &wake), WaitResult::TimedOut);
  EXPECT_EQ(got, "x");

  // A stop request still ends such a wait at once.
  wake.RequestStop();
  // After RequestStop the wait returns Woken at once, despite its 10 s bound.
  EXPECT_EQ(WaitFd(waited.fd[0], POLLIN, 10000000, &wake), WaitResult::Woken);
}

TEST(LinuxPollerTest, ACallbackMayUnwatchItselfAndAClosedPeerIsReported) {
  WakeSource wake;
  LinuxPoller poller(&wake);
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
  unsigned seen = 0;
  // The lambda captures `id` by reference, so when it runs it sees the value Watch returned.
  int id = 0;
  id = poller.Watch(fds[0], IoIn, [&](unsigned ready) {
    seen |= ready;
    poller.Unwatch(id);
  });
  ::close(fds[1]);
  const int64_t t0 = poller.NowUs();
  EXPECT_TRUE(poller.WaitUntil(t0 + 5000000));
  EXPECT_TRUE(seen & (IoIn | IoClosed));
  EXPECT_EQ(poller.watch_count(), 0u);
  EXPECT_FALSE(poller.WaitUntil(poller.NowUs() + 20000));  // nothing left: no spin
  ::close(fds[0]);
}

TEST(FakePollerTest, VirtualTimeRunsToTheNextTimerAndAReadyHandleWakesAtOnce) {
  FakePlatform fake;
  FakePoller& p = fake.poller;
  std::vector<std::string> events;
  p.AddTimer(p.NowUs() + 300000, [&] { events.push_back("t300"); });
  p.AddTimer(p.NowUs() + 100000, [&] { events.push_back("t100"); });
  p.Watch(7, IoIn, [&](unsigned) { events.push_back("h7"); });

  const int64_t t0 = p.NowUs();
  // Virtual time jumps straight to the earliest timer, so exactly 100000 us pass and "t100" fires.
  EXPECT_TRUE(p.WaitUntil(t0 + 1000000));
  EXPECT_EQ(p.NowUs() - t0, 100000);
  // MakeReady marks handle 7, so the next wait runs its callback without moving the clock.
  p.MakeReady(7, IoIn);
  EXPECT_TRUE(p.WaitUntil(t0 + 1000000));
  EXPECT_EQ(p.NowUs() - t0, 100000);  // no time passed
  EXPECT_TRUE(p.WaitUntil(t0 + 1000000));
  // With only the deadline left, the clock jumps to it and WaitUntil returns false.
  EXPECT_FALSE(p.WaitUntil(t0 + 1000000));
  EXPECT_EQ(p.NowUs() - t0, 1000000);
  EXPECT_EQ(events, (std::vector<std::string>{"t100", "h7", "t300"}));

  fake.keyboard.Type("k");
  // Typed keyboard input ends the wait at once, so virtual time stays at 1000000.
  EXPECT_TRUE(p.WaitUntil(p.NowUs() + 1000000));
  EXPECT_EQ(p.NowUs() - t0, 1000000);
}

TEST(LinuxNetworkTest, ListenConnectAcceptReadWriteClose) {
  WakeSource wake;
  LinuxPoller poller(&wake);
  std::unique_ptr<Network> net = MakeLinuxNetwork();
  std::string error;
  // Port 0 lets the system choose a free port, which LocalPort then reads back.
  int listener = net->Listen("127.0.0.1", 0, &error);
  ASSERT_GE(listener, 0) << error;
  const int port = net->LocalPort(listener);
  ASSERT_GT(port, 0);
  EXPECT_EQ(net->Listen("not-an-address", 0, &error), -1);
  EXPECT_FALSE(error.empty());

  // The connect may still be in progress here; its outcome is learned once the socket turns
  // writable and Connected is asked.
  int client = net->Connect("127.0.0.1", port, &error);
  ASSERT_GE(client, 0) << error;
  int server = -1;
  std::string peer;
  poller.Watch(listener, IoIn, [&](unsigned) { server = net->Accept(listener, &peer); });
  bool connected = false;
  int cw = poller.Watch(client, IoOut, [&](unsigned) {
    connected = net->Connected(client, &error);
    // The watch is removed on first writability so that the callback does not fire on every later
    // wait.
    poller.Unwatch(cw);
  });
  const int64_t deadline = poller.NowUs() + 5000000;
  while ((server < 0 || !connected) && poller.NowUs() < deadline) poller.WaitUntil(deadline);
  ASSERT_GE(server, 0);
  ASSERT_TRUE(connected) << error;
  EXPECT_EQ(peer.rfind("127.0.0.1:", 0), 0u) << peer;

  char buf[16];
  // -1 means no data is waiting, unlike 0, which the close below produces.
  EXPECT_EQ(net->Read(server, buf, sizeof buf), -1);  // nothing waits
  EXPECT_EQ(net->Write(client, "hello", 5), 5);
  std::string got;
  poller.Watch(server, IoIn, [&](unsigned) {
    long n = net->Read(server, buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
  });
  while (got.size() < 5 && poller.NowUs() < deadline) poller.WaitUntil(deadline);
  EXPECT_EQ(got, "hello");

  net->Close(client);
  long n = -1;
  while (poller.NowUs() < deadline && (n = net->Read(server, buf, sizeof buf)) == -1)
    poller.WaitUntil(poller.NowUs() + 10000);
  EXPECT_EQ(n, 0);  // the peer closed

  // A connection to a port nobody listens on fails (at once or when the
  // connect completes).
  int closed_port = port;
  net->Close(server);
  net->Close(listener);
  int refused = net->Connect("127.0.0.1", closed_port, &error);
  // A refused connect either returns -1 at once or fails later through Connected.
  if (refused >= 0) {
    bool done = false;
    bool ok = true;
    poller.Watch(refused, IoOut, [&](unsigned) {
      ok = net->Connected(refused, &error);
      done = true;
    });
    while (!done && poller.NowUs() < deadline) poller.WaitUntil(deadline);
    EXPECT_FALSE(ok);
    net->Close(refused);
  }
}

}  // namespace
}  // namespace vorn
