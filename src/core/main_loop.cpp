// The main loop: nine inner passes (the keyboard and the polling of every
// interface), then the beacon, the status refresh and the automatic backup.
#include "core/main_loop.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "console/keyboard.h"
#include "console/screen.h"
#include "core/globals.h"
#include "core/health.h"
#include "core/helpers.h"
#include "core/log.h"
#include "entries/backup.h"
#include "links/inproc_slots.h"
#include "links/polling.h"
#include "links/recovery.h"
#include "links/tnc.h"
#include "platform/platform.h"
#include "web/web.h"

namespace vorn {

namespace {

// How long an inner pass that follows an idle one waits at most: for a key,
// a watched handle or a timer, whichever comes first.  Long enough that an
// idle server sleeps in the kernel instead of spinning.
constexpr int kIdleWaitMs = 50;
constexpr int kInnerPasses = 9;
// Below this many units of 1024 bytes free after a backup the database
// becomes read only.
constexpr int32_t kMinFreeKB = 30;

// Turns a request from outside (a signal, the terminal closed, the end of
// batch input) into the same orderly end as Ctrl-F3.
void NoteStopRequest() {
  if (Plat().process->StopRequested()) ShutdownRequested = true;
}

void InnerPassStep() {
  // A pass after one that got nothing done first waits a little for a key,
  // so that an idle server sleeps instead of spinning.
  bool idle = !PassActivity;
  PassActivity = false;
  if (idle) {
    Poller& wait = *Plat().poller;
    const int64_t now = wait.NowUs();
    int64_t deadline = now + kIdleWaitMs * 1000;
    // A radio side with work due (a time-out, a reconnection), a TNC's
    // recovery with its next step due and the web view (a request in, room
    // for the next part of an export, a connection's time-out) end the
    // wait in time.
    for (const int64_t due : {RadiosDueUs(), RecoveriesDueUs(), WebDueUs()})
      if (due >= 0 && due < deadline) deadline = std::max(due, now);
    wait.WaitUntil(deadline);
  }
  NoteStopRequest();

  CurIntf = ShownIntf;
  SysopKeys();
  if (!TNCOFF) {
    // The radio sides of in-process TNCs take what their handles brought,
    // paused polling or not.
    ServiceRadios();
    // TNCs that recover take their next step when it is due.
    if (StepRecoveries()) PassActivity = true;
    if (PollingEnabled) {
      for (int16_t n = 1; n <= IntfCount; ++n) {
        ServeChannel serve(n, CurChan);
        PollInterface();
      }
    } else {
      int16_t now = SecOfHour();
      if (now - PollStopSec > 10) {
        PollingEnabled = true;
        LogLine("Polling restarted.");
      }
      if (now - PollStopSec < 0) PollStopSec = now;  // the hour has turned
    }
  }
  // The web view answers between passes, from what the passes left in
  // memory; it never talks to a TNC.
  ServiceWeb();
  CurIntf = ShownIntf;
  ++InnerPass;
  NoteStopRequest();
}

void BeaconStep() {
  if (BeaconInterval <= 0 || TNCOFF) return;
  int16_t now = MinOfDay();
  if (now - LastBeaconMin > BeaconInterval) {
    LastBeaconMin = now;
    for (int16_t n = 1; n <= IntfCount; ++n) {
      ServeChannel serve(n, CurChan);
      SendUnproto(BeaconText);
    }
  }
  if (now - LastBeaconMin < 0) LastBeaconMin = now;  // midnight has passed
}

void BackupStep() {
  if (BackupInterval <= 0 || EntriesSinceBackup < BackupInterval) return;
  EntriesSinceBackup = 0;
  MakeBackup();
  int64_t free_bytes = Plat().files->FreeBytes();
  int64_t kb = free_bytes < 0 ? 0 : free_bytes / 1024;
  if (kb > std::numeric_limits<int32_t>::max()) kb = std::numeric_limits<int32_t>::max();
  DiskFreeKB = static_cast<int32_t>(kb);
  if (DiskFreeKB < kMinFreeKB) SetDegraded();
}

}  // namespace

void MainLoopCycle() {
  // A TNC that does not answer its first probes recovers in steps.
  AllowRecoveriesInSteps steps;
  InnerPass = 1;
  do {
    InnerPassStep();
  } while (InnerPass <= kInnerPasses && !ShutdownRequested);
  RecoverBackupArmed = true;
  BeaconStep();
  CurIntf = ShownIntf;
  RefreshStatus();
  BackupStep();
}

}  // namespace vorn
