#include "platform/fake.h"

#include <stdexcept>

#include "platform/linux.h"

namespace vorn {

char FakeKeyboard::ReadKey() {
  if (keys.empty()) {
    if (++starved > 1000) throw std::runtime_error("FakeKeyboard: ReadKey on an empty keyboard");
    return 13;
  }
  char c = keys.front();
  keys.pop_front();
  return c;
}

bool FakeKeyboard::WaitKey(int ms) {
  if (!keys.empty()) return true;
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
  int64_t cs = now.hundredths + ms / 10;
  now.hundredths = static_cast<int>(cs % 100);
  int64_t s = now.second + cs / 100;
  now.second = static_cast<int>(s % 60);
  int64_t m = now.minute + s / 60;
  now.minute = static_cast<int>(m % 60);
  int64_t h = now.hour + m / 60;
  now.hour = static_cast<int>(h % 24);
  int64_t days = h / 24;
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
  if (fail_after == 0) return fail_status;
  if (fail_after > 0) --fail_after;
  printed[port].push_back(static_cast<char>(c));
  return 0x90;  // not busy, selected
}

void FakeSerial::Send(int port, uint8_t byte) {
  tx[port].push_back(byte);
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
  if (refuse.count(vector) && refuse[vector]) return false;
  tx[vector].push_back(byte);
  if (responder) responder(vector, byte);
  return true;
}

FakePlatform::FakePlatform() : real_files(MakeLinuxFileSystem()) {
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
  InstallPlatform(p);
}

FakePlatform::~FakePlatform() { InstallPlatform(saved_); }

void FakePlatform::UseFiles(FileSystem* fs) { Plat().files = fs; }

}  // namespace vorn
