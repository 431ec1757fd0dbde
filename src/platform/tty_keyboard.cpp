// Keys from a terminal, and what the Linux keyboards share.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/keys.h"
#include "platform/linux_console.h"

namespace vorn {

// Waits up to wait_us and appends at most max bytes, never more than 4096, to *to. Once the input
// has ended it waits with no descriptor, only on wake_, so later calls still sleep instead of
// returning at once.
WaitResult LinuxKeyboard::ReadSome(int64_t wait_us, std::string* to, std::size_t max) {
  if (input_ended_) return WaitFd(-1, 0, wait_us, wake_);
  WaitResult r = WaitFd(fd_, POLLIN, wait_us, wake_);
  if (r == WaitResult::Ready) {
    char buf[4096];
    ssize_t n = ::read(fd_, buf, max < sizeof buf ? max : sizeof buf);
    if (n > 0) {
      to->append(buf, static_cast<std::size_t>(n));
      return WaitResult::Ready;
    }
    // An interrupted read, or a nonblocking read with nothing ready, counts as no input yet, not
    // as the end of input.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return WaitResult::TimedOut;
  } else if (r != WaitResult::Error) {
    return r;
  }
  // End of file, a read error, or a descriptor poll cannot watch (whatever
  // errno an earlier call left behind).
  input_ended_ = true;
  return WaitResult::Error;
}

// Allows one stop poll per kStopPollMs; a negative last_stop_poll_us_ means no poll yet, so that
// call passes.
bool LinuxKeyboard::StopPollDue() {
  const int64_t now = MonotonicUs();
  if (last_stop_poll_us_ >= 0 && now - last_stop_poll_us_ < int64_t{kStopPollMs} * 1000) return false;
  last_stop_poll_us_ = now;
  return true;
}

int64_t LinuxKeyboard::DeadlineUs(int ms) {
  return MonotonicUs() + static_cast<int64_t>(ms < 0 ? 0 : ms) * 1000;
}

TtyKeyboard::TtyKeyboard(int fd, WakeSource* wake) : LinuxKeyboard(fd, wake) {}

WaitResult TtyKeyboard::ReadInput(int64_t wait_us) {
  WaitResult r = ReadSome(wait_us, &in_, 256);
  if (r == WaitResult::Ready) last_byte_us_ = MonotonicUs();
  // The terminal is gone: that is a request to stop, like SIGHUP.
  if (r == WaitResult::Error) wake_->RequestStop(false);
  return r;
}

// Time left before a lone escape byte or a cut-short sequence in in_ is decided. It is -1 when
// nothing is buffered and 0 once the delay has passed; with a 50 ms delay and the last byte 30 ms
// ago, it gives 20000.
int64_t TtyKeyboard::EscapeWaitUs() const {
  if (in_.empty()) return -1;
  int64_t left = last_byte_us_ + kEscapeDelayMs * 1000 - MonotonicUs();
  return left < 0 ? 0 : left;
}

bool TtyKeyboard::Waiting() const { return !keys_.empty() || EscapeWaitUs() == 0; }

int64_t TtyKeyboard::DueUs() const { return in_.empty() ? -1 : last_byte_us_ + kEscapeDelayMs * 1000; }

// idle tells DecodeKey that no further byte of a sequence is coming, and used 0 means it needs
// more bytes. Ctrl-C while break checking is on becomes a stop request instead of a key.
void TtyKeyboard::Decode() {
  while (!in_.empty()) {
    bool idle = MonotonicUs() - last_byte_us_ >= kEscapeDelayMs * 1000;
    KeyDecode d = DecodeKey(in_, idle);
    if (d.used == 0) break;
    in_.erase(0, d.used);
    if (d.bell && bell) bell();
    if (d.keys == "\x03" && break_check_) {
      wake_->RequestStop(false);
      continue;
    }
    keys_.insert(keys_.end(), d.keys.begin(), d.keys.end());
  }
}

bool TtyKeyboard::KeyPressed() {
  if (before_wait) before_wait();
  if (keys_.empty()) {
    ReadInput(0);
    Decode();
  }
  return !keys_.empty();
}

bool TtyKeyboard::WaitKey(int ms) {
  int64_t deadline = DeadlineUs(ms);
  for (;;) {
    if (before_wait) before_wait();
    Decode();
    if (!keys_.empty()) return true;
    int64_t left = deadline - MonotonicUs();
    if (left <= 0) return false;
    // An escape sequence cut short is decided after the escape delay.
    int64_t esc = EscapeWaitUs();
    // Sleeps until the earlier of the caller's deadline and the escape deadline, so a cut-short
    // sequence is decoded on time.
    int64_t wait = esc >= 0 && esc < left ? esc : left;
    WaitResult r = ReadInput(wait);
    // A stop request ends the wait early, with only the keys already decoded.
    if (r == WaitResult::Woken && wake_->StopRequested()) {
      Decode();
      return !keys_.empty();
    }
  }
}

// Waits in one-second slices so a stop request is seen even when no key comes.
char TtyKeyboard::ReadKey() {
  while (keys_.empty()) {
    if (wake_->StopRequested()) return 0;
    WaitKey(1000);
  }
  char c = keys_.front();
  keys_.pop_front();
  return c;
}

void TtyKeyboard::DiscardWaiting() {
  ReadInput(0);
  Decode();
  keys_.clear();
}

void TtyKeyboard::PollBreak() {
  if (!break_check_) return;
  ReadInput(0);
  Decode();
}

void TtyKeyboard::PollStop() {
  if (!StopPollDue()) return;
  ReadInput(0);
  Decode();
  // Keys come singly or as 0 and a scan code; Ctrl-F3 is 0, 60h.
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] != 0) continue;
    if (i + 1 < keys_.size() && static_cast<uint8_t>(keys_[i + 1]) == 0x60) {
      wake_->RequestStop(false);
      return;
    }
    // Skips the scan code after a 0, so a scan-code byte is never taken as the start of a key.
    ++i;
  }
}

}  // namespace vorn
