// The main loop's timing rules: the nine inner passes and their idle waits,
// the polling restart, the beacon, the automatic backup with its free-space
// check, and the end of the loop on Ctrl-F3 or a stop from outside.
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "core/globals.h"
#include "core/helpers.h"
#include "core/program.h"
#include "entries/database.h"
#include "platform/fault_files.h"
#include "store/index.h"
#include "support/fixture.h"
#include "support/tnc_fixture.h"

namespace vorn {
namespace {

constexpr uint8_t kF5 = 0x3F, kCtrlF3 = 0x60;

// A server with TNC support but nothing attached or shown, so that the loop
// runs every step without TNC traffic.
class SpineLoop : public VornTest {
 protected:
  SpineLoop() : files(fake.real_files.get()) {
    files.AnswerFreeBytes(int64_t{1} << 30);
    fake.UseFiles(&files);
    InitStore();
    OpenDatabase();
    TNCOFF = false;
    ShownIntf = 0;
    PollingEnabled = true;
    ClearLines();
  }
  ~SpineLoop() override { CloseDatabase(); }
  void At(int h, int m, int s) { fake.clock.Set(1990, 3, 15, h, m, s); }

  FaultFileSystem files;
};

TEST_F(SpineLoop, NinePassesThatSleepWhenIdle) {
  MainLoopCycle();
  EXPECT_EQ(InnerPass, 10);
  EXPECT_EQ(fake.poller.waited_us, 9 * 50 * 1000);

  // The first pass finds the key at once and handles it, so the second one
  // goes without waiting; the seven after it wait again.
  fake.poller.waited_us = 0;
  PassActivity = false;
  fake.keyboard.Type("A");
  MainLoopCycle();
  EXPECT_EQ(fake.poller.waited_us, 7 * 50 * 1000);
  EXPECT_TRUE(RecoverBackupArmed);
}

TEST_F(SpineLoop, AReadyHandleOrATimerEndsTheIdleWait) {
  int handled = 0, timed = 0;
  fake.poller.Watch(5, IoIn, [&](unsigned) { ++handled; });
  fake.poller.MakeReady(5, IoIn);
  fake.poller.AddTimer(fake.poller.NowUs() + 20000, [&] { ++timed; });
  MainLoopCycle();
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(timed, 1);
  // The first pass's wait ended at once (the handle), the second after
  // 20 ms (the timer), the seven after them waited their 50 ms.
  EXPECT_EQ(fake.poller.waited_us, (20 + 7 * 50) * 1000);
}

TEST_F(SpineLoop, PollingRestartsAfterMoreThanTenSeconds) {
  At(12, 0, 55);
  fake.keyboard.Press(kF5);
  MainLoopCycle();
  EXPECT_FALSE(PollingEnabled);
  EXPECT_EQ(PollStopSec, 55);

  At(12, 1, 5);
  MainLoopCycle();
  EXPECT_FALSE(PollingEnabled);

  ClearLines();
  At(12, 1, 6);
  MainLoopCycle();
  EXPECT_TRUE(PollingEnabled);
  EXPECT_EQ(Lines(), std::vector<std::string>{"Polling restarted."});
}

TEST_F(SpineLoop, PollingPauseSurvivesTheTurnOfTheHour) {
  PollingEnabled = false;
  PollStopSec = 59 * 60 + 55;  // paused at 12:59:55
  At(13, 0, 3);
  MainLoopCycle();
  EXPECT_FALSE(PollingEnabled);
  EXPECT_EQ(PollStopSec, 3);  // start mark moved to the new hour
  At(13, 0, 13);
  MainLoopCycle();
  EXPECT_FALSE(PollingEnabled);
  At(13, 0, 14);
  MainLoopCycle();
  EXPECT_TRUE(PollingEnabled);
}

TEST_F(SpineLoop, PollingNeverRestartsWithoutTncs) {
  TNCOFF = true;
  PollingEnabled = false;
  At(12, 30, 0);
  MainLoopCycle();
  EXPECT_FALSE(PollingEnabled);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(SpineLoop, BeaconAfterMoreThanTheIntervalInMinutes) {
  BeaconInterval = 30;
  BeaconText = "VORN/Data on the air";
  LastBeaconMin = 10 * 60;  // start-up at 10:00
  At(10, 30, 59);
  MainLoopCycle();
  EXPECT_EQ(LastBeaconMin, 600);
  At(10, 31, 0);
  MainLoopCycle();
  EXPECT_EQ(LastBeaconMin, 631);
  At(0, 5, 0);  // past midnight
  MainLoopCycle();
  EXPECT_EQ(LastBeaconMin, 5);
}

TEST_F(SpineLoop, NoBeaconWhenSwitchedOffOrWithoutTncs) {
  LastBeaconMin = 600;
  At(12, 0, 0);
  BeaconInterval = 0;
  MainLoopCycle();
  EXPECT_EQ(LastBeaconMin, 600);
  BeaconInterval = 30;
  TNCOFF = true;
  MainLoopCycle();
  EXPECT_EQ(LastBeaconMin, 600);
}

TEST_F(SpineLoop, BackupIntervalZeroNeverBacksUp) {
  BackupInterval = 0;
  EntriesSinceBackup = 500;
  DiskFreeKB = -7;
  MainLoopCycle();
  EXPECT_EQ(EntriesSinceBackup, 500);
  EXPECT_EQ(DiskFreeKB, -7);
  EXPECT_EQ(files.counters().free_queries, 0);
}

TEST_F(SpineLoop, BackupWhenDueThenFreeSpace) {
  BackupInterval = 10;
  EntriesSinceBackup = 9;
  MainLoopCycle();
  EXPECT_EQ(EntriesSinceBackup, 9);
  EXPECT_EQ(files.counters().free_queries, 0);

  struct Case {
    int64_t free_bytes;
    int32_t kb;
    const char* health;  // below 30 units the database becomes read only, and stays so
  } cases[] = {
      {30 * 1024, 30, "NORMAL"},
      {29 * 1024 + 1023, 29, "DEGRADED"},
      {-1, 0, "DEGRADED"},  // free space unknown
      {int64_t{1} << 50, std::numeric_limits<int32_t>::max(), "DEGRADED"},
  };
  for (const auto& c : cases) {
    files.AnswerFreeBytes(c.free_bytes);
    EntriesSinceBackup = 10;
    MainLoopCycle();
    EXPECT_EQ(EntriesSinceBackup, 0);
    EXPECT_EQ(DiskFreeKB, c.kb) << c.free_bytes;
    EXPECT_EQ(HealthState, c.health) << c.free_bytes;
  }
}

// Ctrl-F3 ends the inner passes at once; the cycle still finishes its
// beacon, status and backup steps.
TEST_F(SpineLoop, ShutdownKeyFinishesTheCycle) {
  BackupInterval = 10;
  EntriesSinceBackup = 10;
  BeaconInterval = 30;
  LastBeaconMin = 600;
  At(11, 0, 0);
  RecoverBackupArmed = false;
  fake.keyboard.Press(kCtrlF3);
  MainLoopCycle();
  EXPECT_TRUE(ShutdownRequested);
  EXPECT_EQ(InnerPass, 2);
  EXPECT_TRUE(RecoverBackupArmed);
  EXPECT_EQ(LastBeaconMin, 660);
  EXPECT_EQ(EntriesSinceBackup, 0);
}

TEST_F(SpineLoop, StopFromOutsideEndsLikeTheShutdownKey) {
  fake.process.stop = true;
  MainLoopCycle();
  EXPECT_TRUE(ShutdownRequested);
  EXPECT_EQ(InnerPass, 2);
}

// With a TNC attached: polls, the beacon and the status refresh reach it.
class SpineLoopTnc : public TncTest {};

TEST_F(SpineLoopTnc, BeaconGoesOutOnEveryInterface) {
  BeaconInterval = 30;
  BeaconText = "VORN/Data EOC database";
  LastBeaconMin = 600;
  fake.clock.Set(1990, 3, 15, 10, 31, 0);
  MainLoopCycle();
  EXPECT_TRUE(HasLine("Sendunproto on interface NET1: VORN/Data EOC database"));
  EXPECT_NE(tnc.info[0].find("VORN/Data EOC database"), std::string::npos);
  EXPECT_GT(tnc.CountCommand("G"), 0);   // polled
  EXPECT_GT(tnc.CountCommand("@B"), 0);  // status refreshed
}

// Ctrl-F3 typed while the channels are polled ends the passes; the status
// refresh of the cycle still runs.
TEST_F(SpineLoopTnc, ShutdownKeyDuringAPoll) {
  bool pressed = false;
  tnc.spy = [&](uint8_t) {
    if (!pressed && tnc.CountCommand("G") == 2) {
      fake.keyboard.Press(0x60);
      pressed = true;
    }
  };
  MainLoopCycle();
  EXPECT_TRUE(pressed);
  EXPECT_TRUE(ShutdownRequested);
  EXPECT_EQ(InnerPass, 2);
  EXPECT_EQ(tnc.CountCommand("@B"), 1);
}

TEST_F(SpineLoopTnc, PausedPollingLeavesTheTncAlone) {
  PollingEnabled = false;
  PollStopSec = SecOfHour();
  MainLoopCycle();
  EXPECT_TRUE(tnc.frames.empty());
}

}  // namespace
}  // namespace vorn
