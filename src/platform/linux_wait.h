// Waiting in the kernel, and the program's stop request (Linux backend).
//
// Every wait of the backend (a key, a serial byte, a socket byte, a pause)
// is one bounded poll that also watches the wake pipe and, once a
// LinuxPoller is attached to the wake source, every handle watched with it
// and its timers: the one wait of the program (Poller in platform.h).  A signal handler that
// asks the program to stop (SIGINT, SIGTERM, SIGHUP) or reports a resized
// terminal writes a byte into that pipe, so the wait in progress ends at
// once; waits after it run their full length again (nothing spins on a stop
// that the program has not acted on yet).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "platform/platform.h"

namespace vorn {

class LinuxPoller;

class WakeSource {
 public:
  WakeSource();
  ~WakeSource();
  WakeSource(const WakeSource&) = delete;
  WakeSource& operator=(const WakeSource&) = delete;

  // Asks the program to stop and wakes the wait in progress; safe in a
  // signal handler.  Without `wake` the flag is set only (the caller itself
  // found the reason, nobody waits).
  void RequestStop(bool wake = true);
  bool StopRequested() const;
  // Wakes a wait without a stop (a resized terminal); safe in a signal handler.
  void Wake();
  // Takes back a stop request (tests).
  void ClearStop();
  // The read end of the wake pipe, and emptying it.
  int fd() const { return read_fd_; }
  void Drain();
  // The poller whose handles and timers every wait on this source serves
  // (none: a wait watches its own descriptor and the pipe only).
  LinuxPoller* poller() const { return poller_; }
  void set_poller(LinuxPoller* p) { poller_ = p; }

 private:
  LinuxPoller* poller_ = nullptr;
  int read_fd_ = -1;
  int write_fd_ = -1;
  volatile int stop_ = 0;
};

// The outcome of a bounded wait.  Event: a watched handle's callback or a
// timer ran (only waits that return on any event give it).
enum class WaitResult { Ready, TimedOut, Woken, Error, Event };

// Waits up to `wait_us` microseconds for `events` (POLLIN, POLLOUT) on fd
// (none when fd < 0), and for the wake pipe of `wake` (none when null).  A
// wake drains the pipe.  Interrupted waits go on for the rest of the time.
// `revents`, when given, receives what poll reported for fd (POLLHUP ...).
WaitResult WaitFd(int fd, short events, int64_t wait_us, WakeSource* wake, short* revents = nullptr);
// The same wait, which a wake of the wake source does not end (a byte that
// waits for room to be sent is not dropped by a resized terminal); the
// poller's handles and timers are served as in every wait.
WaitResult WaitFdUnwoken(int fd, short events, int64_t wait_us, WakeSource* wake, short* revents = nullptr);

// Microseconds of a monotonic clock.
int64_t MonotonicUs();

// The one wait of the Linux backend: ppoll over the descriptor a caller
// waits for, the wake pipe, the keyboard (for WaitUntil) and every watched
// handle, with the earliest timer as a bound.  Callbacks of ready handles
// and due timers run inside it, whatever the caller waits for.
class LinuxPoller : public Poller {
 public:
  explicit LinuxPoller(WakeSource* wake);
  ~LinuxPoller() override;
  LinuxPoller(const LinuxPoller&) = delete;
  LinuxPoller& operator=(const LinuxPoller&) = delete;

  int Watch(int handle, unsigned events, IoCallback callback) override;
  void SetEvents(int watch, unsigned events) override;
  void Unwatch(int watch) override;
  int AddTimer(int64_t due_us, TimerCallback callback) override;
  void CancelTimer(int timer) override;
  int64_t NowUs() override { return MonotonicUs(); }
  bool WaitUntil(int64_t deadline_us) override;

  // Waits until `deadline_us` for `events` on fd (none when fd < 0), serving
  // the watched handles and timers meanwhile.  With `any_event` it also
  // returns Event as soon as a callback or a timer ran.  A wake of the wake
  // source (a stop request, a resize) returns Woken when `wakeable`.
  WaitResult Wait(int fd, short events, int64_t deadline_us, bool any_event, bool wakeable,
                  short* revents = nullptr);

  // The keyboard, for WaitUntil: its descriptor (-1 when its input ended),
  // whether keys are already waiting, and when a key that is pending
  // (a lone Escape) is due.  Set by the backend.
  std::function<int()> key_fd;
  std::function<bool()> key_waiting;
  std::function<int64_t()> key_due_us;
  // Runs before WaitUntil sleeps (the terminal display draws there).
  std::function<void()> before_wait;

  std::size_t watch_count() const { return watches_.size(); }
  // The number of times the wait has gone to the kernel (tests: a wait with
  // nothing to do goes there once, it does not spin).
  long kernel_waits() const { return kernel_waits_; }

 private:
  struct WatchRec {
    int fd;
    unsigned events;
    IoCallback callback;
  };
  struct TimerRec {
    int64_t due_us;
    TimerCallback callback;
  };
  // Runs the timers due by now; true when any ran.
  bool RunDueTimers();
  int64_t EarliestTimer() const;

  WakeSource* wake_;
  std::map<int, WatchRec> watches_;
  std::map<int, TimerRec> timers_;
  int next_id_ = 1;
  long kernel_waits_ = 0;
};

}  // namespace vorn
