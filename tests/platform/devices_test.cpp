// Clock, printer, speaker and reset line of the Linux backend.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "platform/linux_devices.h"
#include "support/fixture.h"

namespace vorn {
namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

TEST(PlatformClock, SettingMovesOnlyTheProgramsClock) {
  WakeSource wake;
  LinuxClock clock(&wake);
  std::time_t before = std::time(nullptr);
  ASSERT_TRUE(clock.SetDate(1990, 3, 15));
  ASSERT_TRUE(clock.SetTime(18, 0, 0, 0));
  DateTime t = clock.Now();
  EXPECT_EQ(t.year, 1990);
  EXPECT_EQ(t.month, 3);
  EXPECT_EQ(t.day, 15);
  EXPECT_EQ(t.hour, 18);
  EXPECT_EQ(t.minute, 0);
  EXPECT_LE(t.second, 2);
  EXPECT_GE(std::time(nullptr), before);  // the machine's clock did not move

  // Refused values change nothing.
  const struct {
    int y, m, d;
  } bad_dates[] = {{1979, 12, 31}, {2100, 1, 1}, {1990, 2, 29}, {1990, 13, 1}, {1990, 4, 31}, {1990, 0, 1}};
  for (const auto& d : bad_dates)
    EXPECT_FALSE(clock.SetDate(d.y, d.m, d.d)) << d.y << "-" << d.m << "-" << d.d;
  EXPECT_FALSE(clock.SetTime(24, 0, 0, 0));
  EXPECT_FALSE(clock.SetTime(12, 60, 0, 0));
  t = clock.Now();
  EXPECT_EQ(t.year * 10000 + t.month * 100 + t.day, 19900315);
  EXPECT_EQ(t.hour, 18);

  // A leap day, and the date keeps the time of day.
  ASSERT_TRUE(clock.SetDate(2000, 2, 29));
  t = clock.Now();
  EXPECT_EQ(t.year * 10000 + t.month * 100 + t.day, 20000229);
  EXPECT_EQ(t.hour, 18);
}

TEST(PlatformClock, DelaySleepsAndAStopCutsItShort) {
  WakeSource wake;
  LinuxClock clock(&wake);
  int redraws = 0;
  clock.before_wait = [&] { ++redraws; };
  int64_t m0 = clock.MonotonicMs();
  auto t0 = Clock::now();
  clock.Delay(60);
  EXPECT_GE(MsSince(t0), 60);
  EXPECT_GE(clock.MonotonicMs() - m0, 60);
  EXPECT_EQ(redraws, 1);  // the screen is brought up to date before a pause

  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    wake.RequestStop();
  });
  t0 = Clock::now();
  clock.Delay(10000);
  EXPECT_LT(MsSince(t0), 5000);
  stopper.join();
}

class PlatformPrinter : public VornTest {
 protected:
  LinuxPrinter printer;
};

TEST_F(PlatformPrinter, PrintsToLogFilesByDefault) {
  for (char c : std::string("AB\r\n")) EXPECT_EQ(printer.PrintChar(0, static_cast<uint8_t>(c)), 0x90);
  EXPECT_EQ(printer.PrintChar(2, 'C'), 0x90);
  EXPECT_EQ(dir.Read("LPT1.LOG"), "AB\r\n");
  EXPECT_EQ(dir.Read("LPT3.LOG"), "C");
  printer.SetDevice(1, "other.prn");
  EXPECT_EQ(printer.PrintChar(1, 'D'), 0x90);
  EXPECT_EQ(dir.Read("other.prn"), "D");
}

TEST_F(PlatformPrinter, FailuresGiveStatusesTheLogLineNotices) {
  // The log line stops printing on any of the status bits 0, 2 and 5.
  constexpr uint8_t kNoticed = 0x25;
  printer.SetDevice(0, "/dev/full");
  uint8_t full = printer.PrintChar(0, 'A');
  EXPECT_EQ(full, 0x20);  // out of paper
  printer.SetDevice(1, dir.path() + "/no/such/dir/lpt2");
  uint8_t io = printer.PrintChar(1, 'A');
  EXPECT_EQ(io & 0x08, 0x08);  // I/O error
  EXPECT_NE(io & kNoticed, 0);
  EXPECT_NE(printer.PrintChar(3, 'A') & kNoticed, 0);  // no such port

  // Fixed: the next character opens the device afresh.
  printer.SetDevice(1, "lpt2.log");
  EXPECT_EQ(printer.PrintChar(1, 'Z'), 0x90);
}

// A tone rings the bell and returns at once: a trill per failed packet must
// not hold the one thread (five seconds asked, far less taken).
TEST(PlatformDevices, SpeakerRingsTheBellAndReturnsAtOnce) {
  int bells = 0;
  LinuxSpeaker speaker([&] { ++bells; });
  auto t0 = Clock::now();
  speaker.Tone(440, 5000);
  EXPECT_LT(MsSince(t0), 1000);
  EXPECT_EQ(bells, 1);
  LinuxSpeaker silent(nullptr);  // batch mode: no bell at all
  silent.Tone(1800, 100);
}

// A stop that wakes nobody (Ctrl-F3 typed, the end of batch input) ends a
// pause too, found between its slices; a stop asked before the pause does
// not shorten it, so a loop that has not acted on it yet does not spin.
TEST(PlatformClock, AStopThatWakesNobodyEndsAPauseToo) {
  WakeSource wake;
  LinuxClock clock(&wake);
  auto t0 = Clock::now();
  clock.stop_check = [&] { return MsSince(t0) >= 150; };
  clock.Delay(10000);
  EXPECT_LT(MsSince(t0), 1000);

  clock.stop_check = [] { return true; };
  t0 = Clock::now();
  clock.Delay(120);
  EXPECT_GE(MsSince(t0), 120);
}

TEST(PlatformDevices, ResetLineWithoutASerialDeviceDoesNothing) {
  LinuxResetLine reset;
  reset.Set(true);  // no device
  reset.Set(false);
  reset.SetDevice("/dev/null");  // not a serial device: the switching is lost
  reset.Set(true);
  reset.SetDevice("/no/such/device");
  reset.Set(false);
}

}  // namespace
}  // namespace vorn
