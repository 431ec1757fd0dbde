// The recoveries in steps, one slot per interface.
//
// Reads and writes CurIntf (through the serve guard of each step).
#include "links/recovery.h"

#include "core/globals.h"
#include "core/log.h"
#include "platform/platform.h"

namespace vorn {

namespace {

// Keeps one recovery slot for each interface 1 to 4: the step function, the next step, and the
// time in poller microseconds when that step is due; a slot whose next step is Done is idle.
// BeginRecoveryInSteps fills the slot of CurIntf, due at once. StepRecoveries runs each due step
// under a serve guard for the interface and channel 0, then sets the next deadline from the step's
// wait_ms. RecoveriesDueUs gives the main loop's wait its earliest deadline. The in_steps flag is
// saved and restored by AllowRecoveriesInSteps, so nested guards unwind in order.
struct Recovery {
  RecoveryStepFn fn = nullptr;
  RecoveryStep next = RecoveryStep::Done;
  int64_t due_us = 0;
};
RangeArray<Recovery, 1, 4> recoveries;
bool in_steps = false;

// Interface numbers outside 1..4 have no slot, and the callers then do nothing or report no
// recovery.
Recovery* SlotOf(int16_t intf) { return intf >= 1 && intf <= 4 ? &recoveries[intf] : nullptr; }

}  // namespace

bool RecoveriesInSteps() { return in_steps; }

AllowRecoveriesInSteps::AllowRecoveriesInSteps() : was_(in_steps) { in_steps = true; }
AllowRecoveriesInSteps::~AllowRecoveriesInSteps() { in_steps = was_; }

void BeginRecoveryInSteps(RecoveryStepFn fn, RecoveryStep next) {
  Recovery* r = SlotOf(CurIntf);
  // A start at Done would leave the slot idle, so it is not recorded and no log line is written.
  if (r == nullptr || next == RecoveryStep::Done) return;
  *r = Recovery{fn, next, Plat().poller->NowUs()};
  LogLine("TNC recover: interface " + IntfTable[CurIntf].Name.str() +
          " goes on recovering while the others are served.");
}

bool InRecovery(int16_t intf) {
  const Recovery* r = SlotOf(intf);
  return r != nullptr && r->next != RecoveryStep::Done;
}

bool StepRecoveries() {
  bool ran = false;
  for (int16_t n = 1; n <= 4; ++n) {
    Recovery& r = recoveries[n];
    if (r.next == RecoveryStep::Done || Plat().poller->NowUs() < r.due_us) continue;
    // A stop request ends the round before a due step runs; the slots after it are left for no
    // later round.
    if (Plat().process->StopRequested()) return ran;
    ServeChannel serve(n, 0);
    int wait_ms = 0;
    r.next = r.fn(r.next, wait_ms);
    // A step that sets wait_ms to 500 is next due 500,000 us after the time it ended.
    r.due_us = Plat().poller->NowUs() + static_cast<int64_t>(wait_ms) * 1000;
    ran = true;
  }
  return ran;
}

int64_t RecoveriesDueUs() {
  int64_t due = -1;
  for (int16_t n = 1; n <= 4; ++n) {
    const Recovery& r = recoveries[n];
    if (r.next != RecoveryStep::Done && (due < 0 || r.due_us < due)) due = r.due_us;
  }
  return due;
}

void ClearRecoveries() {
  for (int16_t n = 1; n <= 4; ++n) recoveries[n] = Recovery{};
}

}  // namespace vorn
