// Start-up: the start-up screen, the repair of a database left open by the
// last run, and the bring-up of the TNC interfaces.
#pragma once

namespace vorn {

void StartupScreen();
// Brings interface n into host mode: the welcome text, the autoexec
// commands, the connectable channels (Y) and the call sign (I).  Reads and
// writes CurIntf, CurChan, the slot of interface n, TncCmdLine, TncCommand,
// TncResponse, TncResult, WelcomeText.
void BringUpInterface(int n);
// A set left open by the last run (a power cut, a kill, a fatal error) is
// repaired before it is opened.  True when a repair ran; a repair that
// fails ends the program (kRepairFailedExit), since the set cannot be
// trusted.
bool RepairAfterUncleanStop();
// The fatal-error hook of a --repair run: ends it as a failed repair.
void RepairFatalHook();

}  // namespace vorn
