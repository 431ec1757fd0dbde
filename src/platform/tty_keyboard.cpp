// Keys from a terminal.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/keys.h"
#include "platform/linux_console.h"

namespace vorn {

TtyKeyboard::TtyKeyboard(int fd, WakeSource* wake) : fd_(fd), wake_(wake) {}

WaitResult TtyKeyboard::ReadInput(int64_t wait_us) {
  if (closed_) return WaitFd(-1, 0, wait_us, wake_);
  WaitResult r = WaitFd(fd_, POLLIN, wait_us, wake_);
  if (r != WaitResult::Ready && r != WaitResult::Error) return r;
  char buf[256];
  ssize_t n = r == WaitResult::Ready ? ::read(fd_, buf, sizeof buf) : -1;
  if (n > 0) {
    in_.append(buf, static_cast<std::size_t>(n));
    last_byte_us_ = MonotonicUs();
    return WaitResult::Ready;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return WaitResult::TimedOut;
  // The terminal is gone: that is a request to stop, like SIGHUP.
  closed_ = true;
  wake_->RequestStop(false);
  return WaitResult::Error;
}

int64_t TtyKeyboard::EscapeWaitUs() const {
  if (in_.empty()) return -1;
  int64_t left = last_byte_us_ + kEscapeDelayMs * 1000 - MonotonicUs();
  return left < 0 ? 0 : left;
}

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
  int64_t deadline = MonotonicUs() + static_cast<int64_t>(ms < 0 ? 0 : ms) * 1000;
  for (;;) {
    if (before_wait) before_wait();
    Decode();
    if (!keys_.empty()) return true;
    int64_t left = deadline - MonotonicUs();
    if (left <= 0) return false;
    // An escape sequence cut short is decided after the escape delay.
    int64_t esc = EscapeWaitUs();
    int64_t wait = esc >= 0 && esc < left ? esc : left;
    WaitResult r = ReadInput(wait);
    if (r == WaitResult::Woken && wake_->StopRequested()) {
      Decode();
      return !keys_.empty();
    }
  }
}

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

}  // namespace vorn
