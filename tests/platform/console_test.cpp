// The batch and terminal keyboards over pipes, and the batch output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "platform/keys.h"
#include "platform/linux_console.h"
#include "platform/linux_wait.h"

namespace vorn {
namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

class Pipe {
 public:
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    r = fds[0];
    w = fds[1];
  }
  ~Pipe() {
    if (r >= 0) ::close(r);
    CloseWrite();
  }
  void Put(std::string_view s) const {
    ASSERT_EQ(::write(w, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  void CloseWrite() {
    if (w >= 0) ::close(w);
    w = -1;
  }
  std::string Take() const {
    std::string out;
    char buf[4096];
    ssize_t n = ::read(r, buf, sizeof buf);
    if (n > 0) out.assign(buf, static_cast<std::size_t>(n));
    return out;
  }
  int r = -1, w = -1;
};

// Every key up to the end of the input (ReadKey returns 0 once stopped and
// drained; the end of input itself comes as 0, 60h).
std::string ReadAll(Keyboard& kb, WakeSource& wake) {
  std::string keys;
  for (int i = 0; i < 100000; ++i) {
    if (!kb.KeyPressed() && wake.StopRequested()) break;
    keys.push_back(kb.ReadKey());
  }
  return keys;
}

TEST(PlatformBatch, LinesBecomeKeysAndTheEndIsCtrlF3) {
  Pipe in;
  WakeSource wake;
  BatchKeyboard kb(in.r, &wake);
  in.Put(
      "HELP\r\n\xc2\xb0"
      "D 1990 3 15 18 0\n\n");
  in.Put(std::string("\0;\n", 3));  // a script pressing F1
  in.Put("last");
  in.CloseWrite();
  std::string first;
  for (int i = 0; i < 5; ++i) first.push_back(kb.ReadKey());
  EXPECT_EQ(first, "HELP\r");
  EXPECT_FALSE(wake.StopRequested());
  EXPECT_EQ(ReadAll(kb, wake), std::string("\xf8"
                                           "D 1990 3 15 18 0\r\r\0;\rlast\r\0\x60",
                                           29));
  EXPECT_TRUE(wake.StopRequested());
  EXPECT_FALSE(kb.KeyPressed());
  EXPECT_EQ(kb.ReadKey(), 0);  // stopped: no blocking
}

TEST(PlatformBatch, DiscardKeepsTheEnterOfTheLine) {
  Pipe in;
  WakeSource wake;
  BatchKeyboard kb(in.r, &wake);
  in.Put("ABCDEF\nXY\n");
  EXPECT_EQ(kb.ReadKey(), 'A');
  kb.DiscardWaiting();
  EXPECT_EQ(kb.ReadKey(), '\r');
  kb.DiscardWaiting();  // nothing left of that line: the next one is untouched
  EXPECT_EQ(kb.ReadKey(), 'X');
}

TEST(PlatformBatch, OverlongLineIsCut) {
  Pipe in;
  WakeSource wake;
  BatchKeyboard kb(in.r, &wake);
  std::thread writer([&] {
    in.Put(std::string(BatchKeyboard::kMaxLine + 5000, 'x') + "\nOK\n");
    in.CloseWrite();
  });
  std::string keys = ReadAll(kb, wake);
  writer.join();
  EXPECT_EQ(keys, std::string(BatchKeyboard::kMaxLine, 'x') + "\rOK\r" + std::string("\0\x60", 2));
}

TEST(PlatformBatch, WaitsBlockForTheirBoundAndWakeOnStop) {
  Pipe in;
  WakeSource wake;
  BatchKeyboard kb(in.r, &wake);
  auto t0 = Clock::now();
  EXPECT_FALSE(kb.WaitKey(80));
  EXPECT_GE(MsSince(t0), 80);

  // Input arriving during a wait ends it.
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    in.Put("K\n");
  });
  t0 = Clock::now();
  EXPECT_TRUE(kb.WaitKey(10000));
  EXPECT_LT(MsSince(t0), 5000);
  writer.join();
  EXPECT_EQ(kb.ReadKey(), 'K');
  EXPECT_EQ(kb.ReadKey(), '\r');

  // A stop request ends a wait at once.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    wake.RequestStop();
  });
  t0 = Clock::now();
  EXPECT_FALSE(kb.WaitKey(10000));
  EXPECT_LT(MsSince(t0), 5000);
  stopper.join();
  EXPECT_EQ(kb.ReadKey(), 0);
}

TEST(PlatformBatch, AfterTheEndWaitsStillTakeTheirTime) {
  Pipe in;
  WakeSource wake;
  BatchKeyboard kb(in.r, &wake);
  in.CloseWrite();
  EXPECT_TRUE(kb.WaitKey(10));  // the Ctrl-F3 of the end
  EXPECT_EQ(kb.ReadKey(), 0);
  EXPECT_EQ(kb.ReadKey(), 0x60);
  auto t0 = Clock::now();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(kb.WaitKey(30));
  EXPECT_GE(MsSince(t0), 90);  // no spinning on a finished input
}

TEST(PlatformBatch, CtrlCStopsOnlyWhileBreakCheckIsOn) {
  Pipe in;
  WakeSource wake;
  BatchKeyboard kb(in.r, &wake);
  in.Put(
      "\x03"
      "A\n\x03"
      "B\n");
  EXPECT_EQ(kb.ReadKey(), 3);
  EXPECT_FALSE(wake.StopRequested());
  EXPECT_EQ(kb.ReadKey(), 'A');
  EXPECT_EQ(kb.ReadKey(), '\r');
  kb.SetBreakCheck(true);
  EXPECT_TRUE(kb.KeyPressed());
  kb.PollBreak();
  EXPECT_TRUE(wake.StopRequested());
  EXPECT_EQ(kb.ReadKey(), 'B');
}

// The end of batch input is Ctrl-F3 typed after everything else.  While a
// command of the input runs (an import, a long listing), a stop poll leaves
// the end for later; the console's next look at the keyboard gets it.
// While none runs (the server busy with a station or a TNC), a stop poll
// delivers it at once, but only after every line before it.
TEST(PlatformBatch, EndOfInputWaitsForTheRunningCommand) {
  Pipe in;
  WakeSource wake;
  BatchKeyboard kb(in.r, &wake);
  in.Put("IMPORT X\n");
  in.CloseWrite();
  std::string typed;
  while (typed.empty() || typed.back() != '\r') typed.push_back(kb.ReadKey());
  EXPECT_EQ(typed, "IMPORT X\r");
  for (int i = 0; i < 3; ++i) {  // the command runs
    kb.PollStop();
    EXPECT_FALSE(wake.StopRequested());
    std::this_thread::sleep_for(std::chrono::milliseconds(LinuxKeyboard::kStopPollMs + 10));
  }
  EXPECT_TRUE(kb.KeyPressed());  // finished: the console asks for the next key
  EXPECT_TRUE(wake.StopRequested());
  EXPECT_EQ(kb.ReadKey(), 0);
  EXPECT_EQ(kb.ReadKey(), 0x60);
}

TEST(PlatformBatch, EndOfInputDuringOtherWorkStopsAfterTheLinesBeforeIt) {
  {
    Pipe in;
    WakeSource wake;
    BatchKeyboard kb(in.r, &wake);
    in.CloseWrite();
    kb.PollStop();
    EXPECT_TRUE(wake.StopRequested());
  }
  {
    Pipe in;
    WakeSource wake;
    BatchKeyboard kb(in.r, &wake);
    in.Put("STATUS\n");
    in.CloseWrite();
    kb.PollStop();
    EXPECT_FALSE(wake.StopRequested());  // the line comes first
    EXPECT_EQ(kb.ReadKey(), 'S');
  }
}

TEST(PlatformBatch, SinkPrintsCompletedLinesAsUtf8) {
  Pipe out;
  BatchSink sink(out.w);
  Screen screen;
  screen.SetSink(&sink);
  screen.WriteLn("\xc9\xcd\xbb Caf\x82");
  screen.GotoXY(60, 2);
  screen.Write("status");  // positioned text is no line
  screen.Write("\a");      // bells print nothing
  screen.GotoXY(1, 3);
  screen.WriteLn(
      "\xf8"
      "D");
  EXPECT_EQ(out.Take(), "╔═╗ Café\n°D\n");
}

// The terminal keyboard reads bytes like a tty's and decodes them.
TEST(PlatformTty, EscapeSequencesAcrossReadsAndTheLoneEscape) {
  Pipe in;
  WakeSource wake;
  TtyKeyboard kb(in.r, &wake);
  int redraws = 0;
  kb.before_wait = [&] { ++redraws; };
  in.Put("\x1b[");
  EXPECT_FALSE(kb.KeyPressed());  // the rest of the sequence may still come
  in.Put("15~a");
  EXPECT_TRUE(kb.WaitKey(1000));
  EXPECT_EQ(kb.ReadKey(), 0);
  EXPECT_EQ(kb.ReadKey(), 0x3F);
  EXPECT_EQ(kb.ReadKey(), 'a');

  in.Put("\x1b");
  auto t0 = Clock::now();
  EXPECT_TRUE(kb.WaitKey(2000));
  EXPECT_GE(MsSince(t0), kEscapeDelayMs - 5);
  EXPECT_LT(MsSince(t0), 1500);
  EXPECT_EQ(kb.ReadKey(), 27);
  EXPECT_GT(redraws, 0);
}

TEST(PlatformTty, CtrlCAndTheAlternativeKeys) {
  Pipe in;
  WakeSource wake;
  TtyKeyboard kb(in.r, &wake);
  int bells = 0;
  kb.bell = [&] { ++bells; };
  in.Put("\x03\x18q\x18z");
  EXPECT_EQ(kb.ReadKey(), 3);  // break check off: an ordinary key
  EXPECT_EQ(kb.ReadKey(), 0);
  EXPECT_EQ(kb.ReadKey(), 0x60);
  EXPECT_FALSE(kb.WaitKey(10));
  EXPECT_EQ(bells, 1);
  EXPECT_FALSE(wake.StopRequested());

  kb.SetBreakCheck(true);
  in.Put("x\x03");
  kb.PollBreak();  // what a long loop's stop test does
  EXPECT_TRUE(wake.StopRequested());
  EXPECT_EQ(kb.ReadKey(), 'x');
  EXPECT_FALSE(kb.KeyPressed());
}

// Ctrl-F3 typed while the program is busy (a long reply, a recovery) asks
// it to stop at the next stop poll; the key stays for the console.
TEST(PlatformTty, CtrlF3TypedDuringALongLoopAsksToStop) {
  Pipe in;
  WakeSource wake;
  TtyKeyboard kb(in.r, &wake);
  in.Put("ab");
  kb.PollStop();
  EXPECT_FALSE(wake.StopRequested());
  std::this_thread::sleep_for(std::chrono::milliseconds(LinuxKeyboard::kStopPollMs + 10));
  in.Put("\x18q");  // Ctrl-X then Q: Ctrl-F3
  kb.PollStop();
  EXPECT_TRUE(wake.StopRequested());
  EXPECT_EQ(kb.ReadKey(), 'a');
  EXPECT_EQ(kb.ReadKey(), 'b');
  EXPECT_EQ(kb.ReadKey(), 0);
  EXPECT_EQ(kb.ReadKey(), 0x60);
}

TEST(PlatformTty, DiscardAndAClosedTerminal) {
  Pipe in;
  WakeSource wake;
  TtyKeyboard kb(in.r, &wake);
  in.Put("typed ahead");
  EXPECT_TRUE(kb.KeyPressed());
  kb.DiscardWaiting();
  EXPECT_FALSE(kb.KeyPressed());

  in.CloseWrite();
  EXPECT_FALSE(kb.WaitKey(100));
  EXPECT_TRUE(kb.Closed());
  EXPECT_TRUE(wake.StopRequested());
  EXPECT_EQ(kb.ReadKey(), 0);
  auto t0 = Clock::now();
  EXPECT_FALSE(kb.WaitKey(40));  // a closed terminal does not make waits spin
  EXPECT_GE(MsSince(t0), 40);
}

// A descriptor poll cannot watch ends the input of either keyboard at once,
// whatever errno an earlier call left behind (waits must not spin on it).
TEST(PlatformKeyboards, UnwatchableInputEndsTheInput) {
  const int gone = 1000;
  ASSERT_EQ(::fcntl(gone, F_GETFD), -1);
  {
    WakeSource wake;
    BatchKeyboard kb(gone, &wake);
    errno = EAGAIN;
    auto t0 = Clock::now();
    ASSERT_TRUE(kb.WaitKey(2000));
    EXPECT_LT(MsSince(t0), 1000);
    EXPECT_EQ(kb.ReadKey(), 0);
    EXPECT_EQ(kb.ReadKey(), 0x60);  // the end of the input
    EXPECT_TRUE(wake.StopRequested());
  }
  {
    WakeSource wake;
    TtyKeyboard kb(gone, &wake);
    errno = EAGAIN;
    EXPECT_FALSE(kb.KeyPressed());
    EXPECT_TRUE(kb.Closed());
    EXPECT_TRUE(wake.StopRequested());
  }
}

}  // namespace
}  // namespace vorn
