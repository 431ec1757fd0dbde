/*
 * Test doubles for the platform. The keyboard, clock, printer, serial and stream fakes serve
 * queued input and record what is sent. A responder hook can answer each sent byte. FakePoller
 * drives time: a wait runs queued readiness events, real descriptors and due timers, then jumps
 * the fake clock to the next deadline by writing the clock's mono_ms. FakePlatform installs all of
 * these, with the real file system and network, and puts back the previous platform when
 * destroyed.
 */
#include "platform/fake.h"

#include <algorithm>
#include <stdexcept>

#include "platform/linux.h"

namespace vorn {

char FakeKeyboard::ReadKey() {
  if (keys.empty()) {
    // An empty keyboard answers Enter, so prompts move on. The count is never reset, so after 1000
    // such reads in the object's life it throws, which stops a test that would spin forever.
    if (++starved > 1000) throw std::runtime_error("FakeKeyboard: ReadKey on an empty keyboard");
    return 13;
  }
  char c = keys.front();
  keys.pop_front();
  return c;
}

bool FakeKeyboard::WaitKey(int ms) {
  if (!keys.empty()) return true;
  // Only records the time asked for; the clock does not move.
  waited_ms += ms;
  return false;
}

bool FakeClock::SetDate(int year, int month, int day) {
  if (!ValidDosDate(year, month, day)) return false;
  now.year = year;
  now.month = month;
  now.day = day;
  return true;
}

bool FakeClock::SetTime(int hour, int minute, int second, int hundredths) {
  if (!ValidDosTime(hour, minute, second, hundredths)) return false;
  now.hour = hour;
  now.minute = minute;
  now.second = second;
  now.hundredths = hundredths;
  return true;
}

void FakeClock::Delay(int ms) {
  delays.push_back(ms);
  if (ms > 0) Advance(ms);
}

void FakeClock::Advance(int64_t ms) {
  mono_ms += ms;
  // The carry runs from hundredths up to days. For example, 23:59:59.95 plus 100 ms gives cs 105,
  // then 0.05 s, 60 s, 60 min and 24 h, which rolls to 00:00:00.05 the next day. Milliseconds
  // below 10 reach mono_ms but not the time of day.
  int64_t cs = now.hundredths + ms / 10;
  now.hundredths = static_cast<int>(cs % 100);
  int64_t s = now.second + cs / 100;
  now.second = static_cast<int>(s % 60);
  int64_t m = now.minute + s / 60;
  now.minute = static_cast<int>(m % 60);
  int64_t h = now.hour + m / 60;
  now.hour = static_cast<int>(h % 24);
  int64_t days = h / 24;
  // A day past the month's end starts the next month, and past December it starts January of the
  // next year.
  while (days-- > 0) {
    if (ValidDosDate(now.year, now.month, now.day + 1)) {
      ++now.day;
    } else if (now.month < 12) {
      ++now.month;
      now.day = 1;
    } else {
      ++now.year;
      now.month = 1;
      now.day = 1;
    }
  }
}

uint8_t FakePrinter::PrintChar(int port, uint8_t c) {
  // fail_after 0 fails every character with fail_status and prints nothing. A negative value never
  // counts down, so it never fails. A positive value counts the successful characters left.
  if (fail_after == 0) return fail_status;
  if (fail_after > 0) --fail_after;
  printed[port].push_back(static_cast<char>(c));
  return 0x90;  // not busy, selected
}

void FakeSerial::Send(int port, uint8_t byte) {
  tx[port].push_back(byte);
  // The byte is recorded before the responder runs, so the responder can queue rx bytes as a
  // scripted reply.
  if (responder) responder(port, byte);
}

uint8_t FakeSerial::Receive(int port) {
  auto& q = rx[port];
  if (q.empty()) return 0;
  uint8_t b = q.front();
  q.pop_front();
  return b;
}

bool FakeSerial::Status(int port, int /*wait_us*/) {
  ++status_calls;
  return !rx[port].empty();
}

bool FakeStreams::Receive(uint8_t vector, uint8_t* byte, int /*wait_us*/) {
  ++receive_polls;
  auto& q = rx[vector];
  if (q.empty()) return false;
  *byte = q.front();
  q.pop_front();
  return true;
}

bool FakeStreams::Send(uint8_t vector, uint8_t byte) {
  // count is checked first so that operator[] does not insert an entry. A refused byte is not
  // recorded.
  if (refuse.count(vector) && refuse[vector]) return false;
  tx[vector].push_back(byte);
  if (responder) responder(vector, byte);
  return true;
}

int FakePoller::Watch(int handle, unsigned events, IoCallback callback) {
  int id = next_id_++;
  watches_[id] = WatchRec{handle, events, std::move(callback)};
  return id;
}

void FakePoller::SetEvents(int watch, unsigned events) {
  auto it = watches_.find(watch);
  if (it != watches_.end()) it->second.events = events;
}

void FakePoller::Unwatch(int watch) { watches_.erase(watch); }

int FakePoller::AddTimer(int64_t due_us, TimerCallback callback) {
  int id = next_id_++;
  timers_[id] = TimerRec{due_us, std::move(callback)};
  return id;
}

void FakePoller::CancelTimer(int timer) { timers_.erase(timer); }

bool FakePoller::Watching(int handle) const {
  for (const auto& [id, w] : watches_)
    if (w.handle == handle) return true;
  return false;
}

void FakePoller::MakeReady(int handle, unsigned ready) { ready_.emplace_back(handle, ready); }

bool FakePoller::RunDueTimers() {
  const int64_t now = NowUs();
  bool ran = false;
  for (;;) {
    // The earliest due timer first, so that timers fire in the order of
    // their deadlines.
    auto first = timers_.end();
    // Each pass rescans all timers with the same now. A timer added already due by a callback
    // therefore fires in this same call.
    for (auto it = timers_.begin(); it != timers_.end(); ++it)
      if (it->second.due_us <= now && (first == timers_.end() || it->second.due_us < first->second.due_us))
        first = it;
    if (first == timers_.end()) return ran;
    // The callback is taken out and its entry erased before the call, so the callback may add or
    // cancel timers while the loop holds no iterator into the map.
    TimerCallback cb = std::move(first->second.callback);
    timers_.erase(first);
    cb();
    ran = true;
  }
}

bool FakePoller::RunReady() {
  bool ran = false;
  while (!ready_.empty()) {
    auto [handle, ready] = ready_.front();
    ready_.pop_front();
    for (auto it = watches_.begin(); it != watches_.end(); ++it) {
      // Only the first watch on the handle gets the event. With no watch on the handle, the event
      // is dropped.
      if (it->second.handle != handle) continue;
      // The callback is copied, because the callback may Unwatch and erase its own entry.
      IoCallback cb = it->second.callback;
      cb(ready);
      ran = true;
      break;
    }
  }
  return ran;
}

bool FakePoller::PollReal() {
  // real_wait_ms of 0 or less turns real descriptor polling off.
  if (real_wait_ms <= 0 || watches_.empty()) return false;
  std::vector<std::pair<int, int>> fds;  // watch id, descriptor
  for (const auto& [id, w] : watches_)
    if (w.handle >= 0) fds.emplace_back(id, w.handle);
  std::vector<unsigned> events;
  for (auto& [id, fd] : fds) events.push_back(watches_[id].events);
  std::vector<unsigned> ready = PollDescriptors(fds, events, real_wait_ms);
  bool ran = false;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (!ready[i]) continue;
    auto it = watches_.find(fds[i].first);
    // An earlier callback in this pass may have removed this watch.
    if (it == watches_.end()) continue;
    IoCallback cb = it->second.callback;
    cb(ready[i]);
    ran = true;
  }
  return ran;
}

void FakePoller::MoveTo(int64_t us) {
  int64_t now = NowUs();
  // Time never goes backwards, and waited_us adds up every jump. The whole milliseconds go to the
  // clock and the rest stays in frac_us_.
  if (us <= now) return;
  waited_us += us - now;
  clock_->mono_ms = us / 1000;
  frac_us_ = us % 1000;
}

void FakePoller::Advance(int64_t us) {
  MoveTo(NowUs() + us);
  RunDueTimers();
}

bool FakePoller::WaitUntil(int64_t deadline_us) {
  ++waits;
  // Pending keys end the wait at once, and time does not move.
  if (keyboard_ && !keyboard_->keys.empty()) return true;
  if (RunReady()) return true;
  if (PollReal()) return true;
  if (RunDueTimers()) return true;
  int64_t target = deadline_us;
  // Time jumps to the earlier of the deadline and the first timer due. The wait reports true only
  // if a timer then runs.
  for (const auto& [id, t] : timers_) target = std::min(target, t.due_us);
  MoveTo(target);
  return RunDueTimers();
}

FakePlatform::FakePlatform() : real_files(MakeLinuxFileSystem()), real_network(MakeLinuxNetwork()) {
  // Kept so that the destructor can put back the platform that was installed before.
  saved_ = Plat();
  screen.SetSink(&sink);
  Platform p;
  p.screen = &screen;
  p.keyboard = &keyboard;
  p.clock = &clock;
  p.files = real_files.get();
  p.speaker = &speaker;
  p.printer = &printer;
  p.serial = &serial;
  p.streams = &streams;
  p.reset = &reset;
  p.process = &process;
  p.poller = &poller;
  p.network = real_network.get();
  p.secrets = &secrets;
  InstallPlatform(p);
}

FakePlatform::~FakePlatform() { InstallPlatform(saved_); }

// Replaces the file system in the installed platform itself. The destructor's restore undoes this
// as well.
void FakePlatform::UseFiles(FileSystem* fs) { Plat().files = fs; }

}  // namespace vorn
