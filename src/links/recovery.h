// A TNC's recovery as a state of its interface.
//
// A recovery that does not succeed at its first round of probes would hold
// the one thread until the TNC answers: an unplugged TNC, one gone silent.
// Inside the main loop it goes on in steps instead: each step is bounded (a
// round of probes, the host-mode string), its pauses (the reset pulse) are
// deadlines of the one wait, and meanwhile the other interfaces and the
// console are served.  The interface itself is not polled, and a
// transaction asked of it (a sysop's command, the beacon, a TELL to one of
// its users) is refused with a log line until its TNC answers.
//
// Outside the main loop (the start-up, the tests of a transport) a recovery
// runs to its end where it is called, as before.
#pragma once

#include <cstdint>

namespace vorn {

// What a recovery does next.
enum class RecoveryStep : uint8_t {
  Done,      // the TNC answered
  Probe,     // a round of probes
  HostMode,  // the host-mode string, then a round of probes
  ResetOff,  // the end of the reset pulse
};

// One step of the recovery of the TNC of CurIntf; returns the next step and
// sets `wait_ms` when the next one must wait (0: at once).
using RecoveryStepFn = RecoveryStep (*)(RecoveryStep step, int& wait_ms);

// True while the main loop runs: a recovery may then go on in steps.
bool RecoveriesInSteps();
// Set by the main loop for its cycles (and by tests).
class AllowRecoveriesInSteps {
 public:
  AllowRecoveriesInSteps();
  ~AllowRecoveriesInSteps();
  AllowRecoveriesInSteps(const AllowRecoveriesInSteps&) = delete;
  AllowRecoveriesInSteps& operator=(const AllowRecoveriesInSteps&) = delete;

 private:
  bool was_;
};

// The interface CurIntf recovers in steps from `next` on.
void BeginRecoveryInSteps(RecoveryStepFn fn, RecoveryStep next);
// True while interface `intf` recovers in steps.
bool InRecovery(int16_t intf);
// Runs the due step of every interface that recovers; true when one ran.
bool StepRecoveries();
// The earliest deadline of a recovery's next step (monotonic us of the
// poller), or -1 when none recovers.
int64_t RecoveriesDueUs();
// Forgets every recovery (the start of a run, tests).
void ClearRecoveries();

}  // namespace vorn
