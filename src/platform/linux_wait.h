// Waiting in the kernel, and the program's stop request (Linux backend).
//
// Every wait of the backend (a key, a serial byte, a socket byte, a pause)
// is one bounded poll that also watches the wake pipe.  A signal handler that
// asks the program to stop (SIGINT, SIGTERM, SIGHUP) or reports a resized
// terminal writes a byte into that pipe, so the wait in progress ends at
// once; waits after it run their full length again (nothing spins on a stop
// that the program has not acted on yet).
#pragma once

#include <cstdint>

namespace vorn {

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

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
  volatile int stop_ = 0;
};

// The outcome of a bounded wait.
enum class WaitResult { Ready, TimedOut, Woken, Error };

// Waits up to `wait_us` microseconds for `events` (POLLIN, POLLOUT) on fd
// (none when fd < 0), and for the wake pipe of `wake` (none when null).  A
// wake drains the pipe.  Interrupted waits go on for the rest of the time.
// `revents`, when given, receives what poll reported for fd (POLLHUP ...).
WaitResult WaitFd(int fd, short events, int64_t wait_us, WakeSource* wake, short* revents = nullptr);

// Microseconds of a monotonic clock.
int64_t MonotonicUs();

}  // namespace vorn
