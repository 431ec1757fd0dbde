// The main loop of the one thread.
#pragma once

namespace vorn {

// One cycle of the main loop: up to nine inner passes (the keyboard, then
// the polling of every interface; a pass after an idle one first sleeps in
// the one wait), then the beacon, the status refresh and the automatic
// backup.  Reads and writes the run state of the loop (InnerPass,
// PollingEnabled, PollStopSec, LastBeaconMin, EntriesSinceBackup,
// DiskFreeKB, RecoverBackupArmed, ShutdownRequested, PassActivity,
// CurIntf).
void MainLoopCycle();

}  // namespace vorn
