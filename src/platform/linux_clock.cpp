// Clock, speaker and process control of the Linux backend.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/linux_console.h"
#include "platform/linux_devices.h"

namespace vorn {
namespace {

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Broken-down time read as UTC: keeps daylight saving out of the offset.
int64_t TmToMs(tm t) { return static_cast<int64_t>(::timegm(&t)) * 1000; }

}  // namespace

int64_t LinuxClock::LocalMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  time_t secs = ts.tv_sec;
  tm local{};
  ::localtime_r(&secs, &local);
  return TmToMs(local) + ts.tv_nsec / 1000000 + offset_ms_;
}

DateTime LinuxClock::Now() {
  int64_t ms = LocalMs();
  auto secs = static_cast<time_t>(FloorDiv(ms, 1000));
  tm t{};
  ::gmtime_r(&secs, &t);
  DateTime d;
  d.year = t.tm_year + 1900;
  d.month = t.tm_mon + 1;
  d.day = t.tm_mday;
  d.hour = t.tm_hour;
  d.minute = t.tm_min;
  d.second = t.tm_sec;
  d.hundredths = static_cast<int>((ms - FloorDiv(ms, 1000) * 1000) / 10);
  return d;
}

bool LinuxClock::SetDate(int year, int month, int day) {
  if (!ValidDosDate(year, month, day)) return false;
  int64_t now = LocalMs();
  auto secs = static_cast<time_t>(FloorDiv(now, 1000));
  tm t{};
  ::gmtime_r(&secs, &t);
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  offset_ms_ += TmToMs(t) + (now - FloorDiv(now, 1000) * 1000) - now;
  return true;
}

bool LinuxClock::SetTime(int hour, int minute, int second, int hundredths) {
  if (!ValidDosTime(hour, minute, second, hundredths)) return false;
  int64_t now = LocalMs();
  auto secs = static_cast<time_t>(FloorDiv(now, 1000));
  tm t{};
  ::gmtime_r(&secs, &t);
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  offset_ms_ += TmToMs(t) + hundredths * 10 - now;
  return true;
}

bool LinuxClock::StopNow() { return stop_check ? stop_check() : wake_->StopRequested(); }

void LinuxClock::Delay(int ms) {
  if (before_wait) before_wait();
  if (ms <= 0) return;
  // A stop asked before the pause does not shorten it (a loop that has not
  // acted on the stop yet must not spin); one that comes during it ends it.
  // A stop that wakes nobody (a key, the end of batch input) is looked for
  // between slices of the pause.
  constexpr int64_t kSliceUs = 100000;
  const bool stopping_before = StopNow();
  int64_t deadline = MonotonicUs() + static_cast<int64_t>(ms) * 1000;
  for (;;) {
    int64_t left = deadline - MonotonicUs();
    if (left <= 0) return;
    WaitResult r = WaitFd(-1, 0, std::min(left, kSliceUs), wake_);
    if (!stopping_before && StopNow()) return;
    if (r == WaitResult::Woken && before_wait) before_wait();  // a resize: redraw, then go on waiting
  }
}

int64_t LinuxClock::MonotonicMs() { return MonotonicUs() / 1000; }

void LinuxSpeaker::Tone(int /*hz*/, int /*ms*/) {
  if (bell_) bell_();
}

void LinuxProcess::Exit(int code) {
  if (restore) restore();
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(code);
}

bool LinuxProcess::StopRequested() {
  if (keyboard && !wake_->StopRequested()) {
    if (break_check_) keyboard->PollBreak();
    keyboard->PollStop();
  }
  return wake_->StopRequested();
}

void LinuxProcess::SetBreakCheck(bool on) {
  break_check_ = on;
  if (keyboard) keyboard->SetBreakCheck(on);
}

}  // namespace vorn
