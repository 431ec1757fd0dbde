// Reading a password at the terminal without echoing it.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux_devices.h"

namespace vorn {

namespace {

// The longest secret kept; the rest of a longer line is read and dropped.
constexpr std::size_t kMaxSecret = 1024;
// Each wait for a key is bounded; the loop around it waits for the person.
constexpr int64_t kWaitUs = 60'000'000;

void Put(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

bool LinuxSecretInput::ReadSecret(std::string_view prompt, std::string* secret) {
  secret->clear();
  const bool tty = ::isatty(STDIN_FILENO) == 1;
  termios saved{};
  if (tty && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL | ICANON;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  Put(prompt);
  bool got_line = false;
  bool any = false;
  for (;;) {
    WaitResult w = WaitFd(STDIN_FILENO, POLLIN, kWaitUs, wake_);
    if (w == WaitResult::TimedOut) continue;
    if (w == WaitResult::Woken && wake_ && !wake_->StopRequested()) continue;
    if (w != WaitResult::Ready) break;
    char c = 0;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      got_line = any;  // the last line, without its line end
      break;
    }
    any = true;
    if (c == '\n') {
      got_line = true;
      break;
    }
    if (secret->size() < kMaxSecret) secret->push_back(c);
  }
  if (tty) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  if (!secret->empty() && secret->back() == '\r') secret->pop_back();
  if (!got_line) secret->clear();
  return got_line;
}

}  // namespace vorn
