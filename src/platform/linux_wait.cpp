#include "platform/linux_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace vorn {

WakeSource::WakeSource() {
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
    read_fd_ = fds[0];
    write_fd_ = fds[1];
  }
}

WakeSource::~WakeSource() {
  if (read_fd_ >= 0) ::close(read_fd_);
  if (write_fd_ >= 0) ::close(write_fd_);
}

void WakeSource::RequestStop(bool wake) {
  stop_ = 1;
  if (wake) Wake();
}

bool WakeSource::StopRequested() const { return stop_ != 0; }

void WakeSource::Wake() {
  if (write_fd_ < 0) return;
  int saved = errno;
  char b = 1;
  // A full pipe already wakes the next wait; nothing is lost.
  ssize_t r = ::write(write_fd_, &b, 1);
  (void)r;
  errno = saved;
}

void WakeSource::ClearStop() {
  stop_ = 0;
  Drain();
}

void WakeSource::Drain() {
  if (read_fd_ < 0) return;
  char buf[64];
  while (::read(read_fd_, buf, sizeof buf) > 0) {
  }
}

int64_t MonotonicUs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

WaitResult WaitFd(int fd, short events, int64_t wait_us, WakeSource* wake, short* revents) {
  if (revents) *revents = 0;
  if (wait_us < 0) wait_us = 0;
  int64_t deadline = MonotonicUs() + wait_us;
  for (;;) {
    pollfd pfd[2];
    nfds_t n = 0;
    int fd_slot = -1, wake_slot = -1;
    if (fd >= 0) {
      pfd[n] = pollfd{fd, events, 0};
      fd_slot = static_cast<int>(n++);
    }
    if (wake && wake->fd() >= 0) {
      pfd[n] = pollfd{wake->fd(), POLLIN, 0};
      wake_slot = static_cast<int>(n++);
    }
    int64_t left = deadline - MonotonicUs();
    if (left < 0) left = 0;
    timespec ts{static_cast<time_t>(left / 1000000), static_cast<long>((left % 1000000) * 1000)};
    int r = ::ppoll(n ? pfd : nullptr, n, &ts, nullptr);
    if (r < 0) {
      if (errno == EINTR) {
        if (MonotonicUs() >= deadline) return WaitResult::TimedOut;
        continue;
      }
      return WaitResult::Error;
    }
    if (r == 0) return WaitResult::TimedOut;
    if (wake_slot >= 0 && pfd[wake_slot].revents) {
      wake->Drain();
      return WaitResult::Woken;
    }
    if (fd_slot >= 0 && pfd[fd_slot].revents) {
      if (revents) *revents = pfd[fd_slot].revents;
      if (pfd[fd_slot].revents & POLLNVAL) return WaitResult::Error;
      return WaitResult::Ready;
    }
  }
}

}  // namespace vorn
