// Polling: one "G" per channel of an interface, the reply it caused, and the
// sysop's keyboard between channels; and the two last resorts for a TNC, the
// resynchronisation and the hardware reset.
//
// Reads CurIntf, ShownIntf, MaxUsers, ChanMode, Kind, TNCOFF, CurWindow;
// writes CurChan (left at MaxUsers by PollInterface), PromptPending,
// PassActivity, RecoverBackupArmed, EntriesSinceBackup, ChanX and ChanY.
#include "links/polling.h"

#include <algorithm>
#include <string>

#include "commands/reply.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "core/globals.h"
#include "core/helpers.h"
#include "entries/backup.h"
#include "links/drivers.h"
#include "links/recovery.h"
#include "links/tnc.h"
#include "platform/platform.h"

namespace vorn {

namespace {

// The channel number at column 1 of its row, lit while it is polled.
void MarkChannel(int16_t chan, bool lit) {
  Screen& s = *Plat().screen;
  EnterChanWindow();
  if (lit) s.HighVideo();
  s.GotoXY(1, chan + 1);
  s.Write(NumStr(chan));
  s.LowVideo();
  EnterLogWindow();
}

}  // namespace

void PollInterface() {
  if (CurIntf < 1 || CurIntf > 4) return;
  const int16_t n = std::min<int16_t>(IntfTable[CurIntf].MaxUsers, ChanArray<AccessMode>::kHi);
  if (n < 0) return;
  for (int16_t chan = 0; chan <= n; ++chan) {
    // A program that is stopping does not go on asking a TNC that may be
    // dead; the main loop then ends in the orderly shutdown.
    if (Plat().process->StopRequested()) break;
    // A TNC that recovers in steps is not asked until it answers.
    if (InRecovery(CurIntf)) break;
    {
      ServeChannel serve(CurIntf, chan);
      if (CurIntf == ShownIntf) MarkChannel(chan, true);
      const bool going_on = ReplyInSteps(CurIntf, chan);
      PollChannel();
      // A long reply goes on by a step per pass (unless the poll brought a
      // new line, which ended it).
      if (going_on && ReplyInSteps(CurIntf, chan) && NextReplyStep()) PassActivity = true;
      FlushReply();
      if (CurIntf == ShownIntf) MarkChannel(chan, false);
    }
    // The sysop's keys between channels, on the interface shown.
    ServeChannel keys(ShownIntf, chan);
    SysopKeys();
  }
  // The poll leaves the last channel as the current one.
  CurChan = n;
}

void PollChannel() {
  if (TNCOFF) return;
  const int16_t chan = CurChan;
  int16_t result = TncExchange(CmdKind, "G");
  if (result != 0) PassActivity = true;
  if (result == 7 && CurIntf >= 1 && CurIntf <= 4) {
    AccessMode mode = IntfTable[CurIntf].ChanMode[ChanArray<AccessMode>::InRange(chan) ? chan : -1];
    const bool prompt = mode == ModeFull || mode == ModeReadOnly;
    // A reply that goes on in steps gets its prompt at its end.
    if (ReplyInSteps(CurIntf, chan))
      PromptAfterSteps(prompt);
    else if (prompt)
      PromptPending = true;
  }
}

void tncrecover(std::string_view reason) {
  if (TNCOFF) return;
  Text why = reason;
  if (Plat().process->StopRequested()) {
    // The program is ending: no trill, no backup, no resynchronisation that
    // would hold up the shutdown; the line says what happened.
    LogLine("TNC recover: " + why);
    return;
  }
  SoundAlert(2);
  Screen& s = *Plat().screen;
  const bool from_chan_window = CurWindow == 1;
  if (from_chan_window) {
    ChanX = static_cast<int16_t>(s.WhereX());
    ChanY = static_cast<int16_t>(s.WhereY());
    EnterLogWindow();
  }
  LogLine("TNC recover: " + why);
  if (RecoverBackupArmed) MakeBackup();
  RecoverBackupArmed = false;
  EntriesSinceBackup = 0;
  if (const Driver* driver = DriverOfSlot(CurIntf)) driver->recover();
  if (from_chan_window) EnterChanWindow();
}

bool ResetPulseOn() {
  SoundAlert(3);
  if (TNCOFF) {
    Plat().screen->WriteLn("Error: tncreset called w/TNCOFF!");
    return false;
  }
  // The program is ending: no pulse and pauses that would hold it up.
  if (Plat().process->StopRequested()) return false;
  LogLine("TNC reset:   Applying hardware reset to TNC.");
  Plat().reset->Set(true);
  return true;
}

void ResetPulseOff() { Plat().reset->Set(false); }

void tncreset() {
  // The relay pulse: on, half a second, off, half a second.
  if (!ResetPulseOn()) return;
  Plat().clock->Delay(kResetPauseMs);
  ResetPulseOff();
  Plat().clock->Delay(kResetPauseMs);
}

void ResetAfter(int16_t result) {
  // An interface that recovers in steps pulses its reset there.
  if (result >= 11 && !InRecovery(CurIntf)) tncreset();
}

}  // namespace vorn
