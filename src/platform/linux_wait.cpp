/*
 * Provides the wake pipe, the monotonic clock and the bounded waits of the Linux backend.
 * WakeSource owns a non-blocking pipe: Wake writes one byte into it, and each wakeable wait polls
 * its read end and drains it when it fires. WaitFd and WaitFdUnwoken pass the wait to the attached
 * LinuxPoller when there is one, so its watches and timers are served during any device wait;
 * without one, they ppoll the descriptor and the pipe themselves. LinuxPoller keeps its watches
 * and timers in maps keyed by ids from one shared counter and runs their callbacks inside Wait.
 * WaitUntil adds the keyboard hooks on top of Wait.
 */
#include "platform/linux_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/linux.h"

namespace vorn {

// If pipe2 fails, both ends stay -1. Wake then does nothing and waits poll no pipe, so a stop
// shows only through StopRequested.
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

// The flag is set before the byte is written, so a waiter that the byte wakes already sees
// StopRequested as true.
void WakeSource::RequestStop(bool wake) {
  stop_ = 1;
  if (wake) Wake();
}

bool WakeSource::StopRequested() const { return stop_ != 0; }

// errno is saved and restored because this runs in signal handlers, where a changed errno would
// upset the interrupted code's own error check.
void WakeSource::Wake() {
  if (write_fd_ < 0) return;
  int saved = errno;
  char b = 1;
  // A full pipe already wakes the next wait; nothing is lost.
  ssize_t r = ::write(write_fd_, &b, 1);
  (void)r;
  errno = saved;
}

// Draining also throws away the wake bytes of the stop being taken back, so they do not end the
// next wait.
void WakeSource::ClearStop() {
  stop_ = 0;
  Drain();
}

// Reads until the empty non-blocking pipe returns -1 or 0, so one drain consumes any number of
// earlier wakes.
void WakeSource::Drain() {
  if (read_fd_ < 0) return;
  char buf[64];
  while (::read(read_fd_, buf, sizeof buf) > 0) {
  }
}

int64_t MonotonicUs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Example: 3 s and 250000000 ns give 3250000 µs.
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// With a poller, the wait becomes an absolute deadline with any_event false: callbacks run but do
// not end it. Without one, each pass works out the time left afresh, so retrying after EINTR never
// stretches the wait. With fd < 0 and no wake source, the wait is a plain sleep.
WaitResult WaitFd(int fd, short events, int64_t wait_us, WakeSource* wake, short* revents) {
  if (wait_us < 0) wait_us = 0;
  if (wake && wake->poller())
    return wake->poller()->Wait(fd, events, MonotonicUs() + wait_us, false, true, revents);
  if (revents) *revents = 0;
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
    // Example: a left of 1500000 µs becomes {1 s, 500000000 ns}.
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
    // The wake is checked first; if both fire, Woken wins and the descriptor's readiness is left
    // for the next wait to see.
    if (wake_slot >= 0 && pfd[wake_slot].revents) {
      wake->Drain();
      return WaitResult::Woken;
    }
    if (fd_slot >= 0 && pfd[fd_slot].revents) {
      if (revents) *revents = pfd[fd_slot].revents;
      // POLLNVAL means fd is not open. POLLHUP and POLLERR still return Ready, with revents
      // showing them to the caller.
      if (pfd[fd_slot].revents & POLLNVAL) return WaitResult::Error;
      return WaitResult::Ready;
    }
  }
}

// events must have at least as many entries as fds, and only the second member of each pair is
// polled. On EINTR the poll restarts with the whole wait_ms. A timeout or failure returns all
// zeros.
std::vector<unsigned> PollDescriptors(const std::vector<std::pair<int, int>>& fds,
                                      const std::vector<unsigned>& events, int wait_ms) {
  std::vector<pollfd> pfd;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    short e = 0;
    if (events[i] & IoIn) e |= POLLIN;
    if (events[i] & IoOut) e |= POLLOUT;
    pfd.push_back(pollfd{fds[i].second, e, 0});
  }
  std::vector<unsigned> ready(fds.size(), 0);
  int r;
  do {
    r = ::poll(pfd.data(), pfd.size(), wait_ms);
  } while (r < 0 && errno == EINTR);
  for (std::size_t i = 0; r > 0 && i < pfd.size(); ++i) {
    if (pfd[i].revents & POLLIN) ready[i] |= IoIn;
    if (pfd[i].revents & POLLOUT) ready[i] |= IoOut;
    if (pfd[i].revents & (POLLHUP | POLLERR | POLLNVAL)) ready[i] |= IoClosed;
  }
  return ready;
}

WaitResult WaitFdUnwoken(int fd, short events, int64_t wait_us, WakeSource* wake, short* revents) {
  if (wait_us < 0) wait_us = 0;
  if (wake && wake->poller())
    return wake->poller()->Wait(fd, events, MonotonicUs() + wait_us, false, false, revents);
  // With no poller, the wake source is not passed on, so the pipe is not watched. Its bytes stay
  // in the pipe and end the next wakeable wait instead of being lost.
  return WaitFd(fd, events, wait_us, nullptr, revents);
}

// ------------------------------------------------------------ LinuxPoller

namespace {

short PollEvents(unsigned events) {
  short e = 0;
  if (events & IoIn) e |= POLLIN;
  if (events & IoOut) e |= POLLOUT;
  return e;
}

// poll reports hang-ups and errors even when they were not asked for, and they appear here as
// IoClosed.
unsigned ReadyBits(short revents) {
  unsigned r = 0;
  if (revents & POLLIN) r |= IoIn;
  if (revents & POLLOUT) r |= IoOut;
  if (revents & (POLLHUP | POLLERR | POLLNVAL)) r |= IoClosed;
  return r;
}

}  // namespace

// Attaching makes every WaitFd on this wake source run through Wait. The destructor detaches only
// while this poller is still the attached one.
LinuxPoller::LinuxPoller(WakeSource* wake) : wake_(wake) {
  if (wake_) wake_->set_poller(this);
}

LinuxPoller::~LinuxPoller() {
  if (wake_ && wake_->poller() == this) wake_->set_poller(nullptr);
}

// Watches and timers share next_id_, counted up from 1, so an id never names both a watch and a
// timer.
int LinuxPoller::Watch(int handle, unsigned events, IoCallback callback) {
  int id = next_id_++;
  watches_[id] = WatchRec{handle, events, std::move(callback)};
  return id;
}

// An unknown id is ignored. A watch whose events are 0 is still polled, so hang-ups and errors on
// it still reach its callback.
void LinuxPoller::SetEvents(int watch, unsigned events) {
  auto it = watches_.find(watch);
  if (it != watches_.end()) it->second.events = events;
}

void LinuxPoller::Unwatch(int watch) { watches_.erase(watch); }

int LinuxPoller::AddTimer(int64_t due_us, TimerCallback callback) {
  int id = next_id_++;
  timers_[id] = TimerRec{due_us, std::move(callback)};
  return id;
}

void LinuxPoller::CancelTimer(int timer) { timers_.erase(timer); }

// With no timers this returns INT64_MAX, so taking the minimum with the caller's deadline leaves
// the deadline unchanged.
int64_t LinuxPoller::EarliestTimer() const {
  int64_t earliest = INT64_MAX;
  for (const auto& [id, t] : timers_)
    if (t.due_us < earliest) earliest = t.due_us;
  return earliest;
}

// Due ids are collected before any callback runs, because callbacks may add or cancel timers. A
// timer added during this run waits for the next call even if it is already due.
bool LinuxPoller::RunDueTimers() {
  if (timers_.empty()) return false;
  const int64_t now = MonotonicUs();
  std::vector<int> due;
  for (const auto& [id, t] : timers_)
    if (t.due_us <= now) due.push_back(id);
  bool ran = false;
  for (int id : due) {
    auto it = timers_.find(id);
    if (it == timers_.end()) continue;  // cancelled by an earlier callback
    TimerCallback cb = std::move(it->second.callback);
    timers_.erase(it);
    cb();
    ran = true;
  }
  return ran;
}

// Each pass runs the due timers, polls the caller's fd, the pipe and every watch with fd >= 0
// until the deadline or the earliest timer, whichever comes first, and then handles the results.
// Example: with the deadline 100 ms away and a timer due in 30 ms, ppoll ends after 30 ms with r =
// 0. The next pass runs the timer, which returns Event when any_event is set and otherwise keeps
// waiting.
WaitResult LinuxPoller::Wait(int fd, short events, int64_t deadline_us, bool any_event, bool wakeable,
                             short* revents) {
  if (revents) *revents = 0;
  std::vector<pollfd> pfd;
  std::vector<int> ids;
  for (;;) {
    if (RunDueTimers() && any_event) return WaitResult::Event;
    pfd.clear();
    ids.clear();
    int fd_slot = -1, wake_slot = -1;
    if (fd >= 0) {
      fd_slot = static_cast<int>(pfd.size());
      pfd.push_back(pollfd{fd, events, 0});
    }
    if (wakeable && wake_ && wake_->fd() >= 0) {
      wake_slot = static_cast<int>(pfd.size());
      pfd.push_back(pollfd{wake_->fd(), POLLIN, 0});
    }
    const std::size_t first_watch = pfd.size();
    for (const auto& [id, w] : watches_) {
      if (w.fd < 0) continue;
      pfd.push_back(pollfd{w.fd, PollEvents(w.events), 0});
      ids.push_back(id);
    }
    const int64_t now = MonotonicUs();
    int64_t until = std::min(deadline_us, EarliestTimer());
    int64_t left = until - now;
    if (left < 0) left = 0;
    timespec ts{static_cast<time_t>(left / 1000000), static_cast<long>((left % 1000000) * 1000)};
    ++kernel_waits_;
    int r = ::ppoll(pfd.empty() ? nullptr : pfd.data(), pfd.size(), &ts, nullptr);
    if (r < 0) {
      // EINTR counts as an empty pass; the loop works out the time left again.
      if (errno != EINTR) return WaitResult::Error;
      r = 0;
    }
    // A wake returns before any callback runs. Watches that were also ready are reported again by
    // the next poll.
    if (wake_slot >= 0 && pfd[static_cast<std::size_t>(wake_slot)].revents) {
      wake_->Drain();
      return WaitResult::Woken;
    }
    bool ran = false;
    for (std::size_t i = first_watch; r > 0 && i < pfd.size(); ++i) {
      if (!pfd[i].revents) continue;
      // ids were filled in the same order as the watch entries added from first_watch on, so i -
      // first_watch finds the matching id.
      auto it = watches_.find(ids[i - first_watch]);
      if (it == watches_.end()) continue;  // unwatched by an earlier callback
      unsigned ready = ReadyBits(pfd[i].revents);
      IoCallback cb = it->second.callback;  // a copy: the callback may unwatch itself
      cb(ready);
      ran = true;
    }
    // Callbacks run before the caller's own fd is reported, so handles that became ready in the
    // same poll are served even though this wait ends.
    if (fd_slot >= 0 && pfd[static_cast<std::size_t>(fd_slot)].revents) {
      short got = pfd[static_cast<std::size_t>(fd_slot)].revents;
      if (revents) *revents = got;
      return (got & POLLNVAL) ? WaitResult::Error : WaitResult::Ready;
    }
    if (ran && any_event) return WaitResult::Event;
    // At the deadline, timers get one last check, since a timer due exactly then may have been the
    // bound of this ppoll.
    if (MonotonicUs() >= deadline_us) {
      if (RunDueTimers() && any_event) return WaitResult::Event;
      return WaitResult::TimedOut;
    }
  }
}

// Returns true when a key is waiting, the keyboard fd is readable, a callback or timer ran, or a
// stop was requested; it returns false only when the deadline passes with no key. Example: with
// the deadline 500 ms away and a lone Escape due in 50 ms, the wait ends at 50 ms, and the next
// pass's key_waiting returns true.
bool LinuxPoller::WaitUntil(int64_t deadline_us) {
  if (before_wait) before_wait();
  bool key_broken = false;  // a keyboard descriptor poll cannot watch
  for (;;) {
    if (key_waiting && key_waiting()) return true;
    int64_t until = deadline_us;
    // A pending key that is due (a lone Escape) ends the wait in time.
    if (key_due_us) {
      int64_t due = key_due_us();
      if (due >= 0 && due < until) until = due;
    }
    // Once an Error has been seen, the keyboard is left out, so a bad descriptor does not end
    // every later pass at once.
    int kfd = key_fd && !key_broken ? key_fd() : -1;
    WaitResult r = Wait(kfd, POLLIN, until, true, true);
    switch (r) {
      case WaitResult::Ready:
      case WaitResult::Event:
        return true;
      case WaitResult::Woken:
        if (wake_ && wake_->StopRequested()) return true;
        if (before_wait) before_wait();  // a resize: redraw, then go on waiting
        break;
      case WaitResult::Error:
        key_broken = true;
        break;
      case WaitResult::TimedOut:
        if (until == deadline_us) return key_waiting && key_waiting();
        break;  // the pending key is due: see whether it is a key now
    }
    // Catches a deadline passed while passes were ending early for wakes or errors.
    if (MonotonicUs() >= deadline_us) return key_waiting && key_waiting();
  }
}

}  // namespace vorn
