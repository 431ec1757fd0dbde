// The batch console: lines of standard input as keys, console lines on
// standard output.
#include <unistd.h>

#include <cerrno>

#include "platform/cp437.h"
#include "platform/linux_console.h"

namespace vorn {

BatchKeyboard::BatchKeyboard(int fd, WakeSource* wake) : LinuxKeyboard(fd, wake) {}

WaitResult BatchKeyboard::ReadInput(int64_t wait_us) {
  const std::size_t had = raw_.size();
  WaitResult r = ReadSome(wait_us, &raw_, 4096);
  // The end of the input, or an input that cannot be read, is news too: the
  // last line and the end key follow.
  if (r == WaitResult::Error) return WaitResult::Ready;
  if (r == WaitResult::Ready && skip_to_lf_) {
    auto lf = raw_.find('\n', had);
    raw_.erase(had, lf == std::string::npos ? std::string::npos : lf + 1 - had);
    skip_to_lf_ = lf == std::string::npos;
  }
  return r;
}

void BatchKeyboard::QueueLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string keys = Utf8ToCp437(line);
  keys_.insert(keys_.end(), keys.begin(), keys.end());
  keys_.push_back('\r');
}

bool BatchKeyboard::NextLine() {
  if (!keys_.empty()) return true;
  auto lf = raw_.find('\n');
  if (lf != std::string::npos && lf <= kMaxLine) {
    QueueLine(std::string_view(raw_).substr(0, lf));
    raw_.erase(0, lf + 1);
    return true;
  }
  if (raw_.size() > kMaxLine) {
    // Too long: the first kMaxLine bytes are the line, the rest up to the
    // line end is dropped.
    QueueLine(std::string_view(raw_).substr(0, kMaxLine));
    if (lf != std::string::npos) {
      raw_.erase(0, lf + 1);
    } else {
      raw_.clear();
      skip_to_lf_ = true;
    }
    return true;
  }
  if (!input_ended_) return false;
  if (!raw_.empty()) {  // the last line, without its line end
    QueueLine(raw_);
    raw_.clear();
    return true;
  }
  if (!end_delivered_) {
    end_delivered_ = true;
    keys_.push_back('\0');
    keys_.push_back('\x60');  // Ctrl-F3
    wake_->RequestStop(false);
    return true;
  }
  return false;
}

bool BatchKeyboard::Waiting() const {
  if (!keys_.empty() || raw_.find('\n') != std::string::npos || raw_.size() > kMaxLine) return true;
  return input_ended_ && (!raw_.empty() || !end_delivered_);
}

bool BatchKeyboard::KeyPressed() {
  command_running_ = false;  // the console asks for the next key
  if (NextLine()) return true;
  ReadInput(0);
  return NextLine();
}

bool BatchKeyboard::WaitKey(int ms) {
  command_running_ = false;
  int64_t deadline = DeadlineUs(ms);
  for (;;) {
    if (NextLine()) return true;
    int64_t left = deadline - MonotonicUs();
    if (left <= 0) return false;
    WaitResult r = ReadInput(left);
    if (r == WaitResult::Woken && wake_->StopRequested()) return NextLine();
  }
}

char BatchKeyboard::ReadKey() {
  for (;;) {
    while (keys_.empty()) {
      if (wake_->StopRequested() && !NextLine()) return 0;
      WaitKey(1000);
    }
    char c = keys_.front();
    keys_.pop_front();
    if (c == 3 && break_check_) {
      wake_->RequestStop(false);
      continue;
    }
    command_running_ = true;
    return c;
  }
}

void BatchKeyboard::DiscardWaiting() {
  bool enter = !keys_.empty() && keys_.back() == '\r';
  keys_.clear();
  if (enter) keys_.push_back('\r');
}

void BatchKeyboard::PollBreak() {
  if (!break_check_) return;
  for (auto it = keys_.begin(); it != keys_.end(); ++it) {
    if (*it == 3) {
      keys_.erase(it);
      wake_->RequestStop(false);
      return;
    }
  }
}

void BatchKeyboard::PollStop() {
  if (end_delivered_ || command_running_ || !keys_.empty() || !StopPollDue()) return;
  // A whole line still to be typed comes before the end; reading stops
  // there, so that input piped in faster than it is used is not hoarded.
  if (raw_.find('\n') != std::string::npos || raw_.size() > kMaxLine) return;
  ReadInput(0);
  if (input_ended_ && raw_.empty()) NextLine();  // the end: Ctrl-F3 and the stop request
}

void BatchSink::OnLine(std::string_view line) {
  std::string out = Cp437ToUtf8(line);
  out.push_back('\n');
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::write(fd_, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nobody reads the output any more: the line is lost
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace vorn
