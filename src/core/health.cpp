// Health states.  Both lower the access modes of every user channel of all
// four slots (attached or not, channels 0..10); the console (channel -1)
// keeps full access.
#include "core/health.h"

#include "commands/reply.h"
#include "core/globals.h"
#include "core/helpers.h"
#include "entries/database.h"
#include "platform/platform.h"
#include "store/errors.h"

namespace vorn {

namespace {

void SetAllModes(AccessMode mode) {
  for (int n = 1; n <= 4; ++n)
    for (int c = 0; c <= 10; ++c) IntfTable[n].ChanMode[c] = mode;
}

void Say(std::string_view text) { Plat().screen->WriteLn(text); }

}  // namespace

void SetDegraded() {
  SetAllModes(ModeReadOnly);
  HealthState = "DEGRADED";
}

void SetFailure() {
  SetAllModes(ModeChat);
  HealthState = "FAILURE ";
}

void SevereErrorHook() {
  Say("Severe error " + NumStr(StoreError));
  Say(StoreErrorText);
  Reply("Severe error " + NumStr(StoreError));
  Reply(StoreErrorText);
  SetFailure();
  Say("Attempting to close database.  Status now 'FAILURE'.  Intervention required.");
  // A file that is already closed (one that did not reopen after a backup,
  // say) is left alone: closing it again would be a second fatal error.
  if (DatF.IsOpen()) CloseFile(DatF);
  for (IndexFile* ix : {&F1INDEX, &F2INDEX, &F3INDEX, &F4INDEX})
    if (ix->Data.IsOpen()) CloseIndex(*ix);
  Say("Database files closed successfully.");
  Say("*** Next release will stay in FAILURE mode and continue polling.");
  Say("*** For now, we quit from here.");
  Plat().clock->Delay(2000);
}

}  // namespace vorn
