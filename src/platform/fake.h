// Working fakes of the platform services, for tests.
//
// Each fake is a small implementation with knobs and a record of what
// happened: a keyboard fed from a queue, a clock the test sets and that
// Delay advances, a process whose Exit throws ProgramExit, a speaker and a
// printer that record, serial ports and byte streams backed by queues with an
// optional responder that answers what is sent.  FakePlatform owns one of
// each, with the real file system, and installs them.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vorn {

// Thrown by FakeProcess::Exit so a test can see the exit code.
struct ProgramExit {
  int code;
};

class RecordingSink : public ScreenSink {
 public:
  void OnLine(std::string_view line) override { lines.emplace_back(line); }
  void OnBell() override { ++bells; }
  std::vector<std::string> lines;
  int bells = 0;
};

class FakeKeyboard : public Keyboard {
 public:
  bool KeyPressed() override { return !keys.empty(); }
  char ReadKey() override;
  bool WaitKey(int ms) override;
  void DiscardWaiting() override { keys.clear(); }
  // Queues typed text, byte for byte.
  void Type(std::string_view text) { keys.insert(keys.end(), text.begin(), text.end()); }
  // Queues an extended key: character 0, then the scan code.
  void Press(uint8_t scan) {
    keys.push_back('\0');
    keys.push_back(static_cast<char>(scan));
  }
  std::deque<char> keys;
  // ReadKey calls that found no key; such a call returns CR, and a test that
  // keeps reading an empty keyboard fails instead of hanging.
  int starved = 0;
  int64_t waited_ms = 0;  // total time WaitKey was asked to wait
};

class FakeClock : public Clock {
 public:
  DateTime Now() override { return now; }
  bool SetDate(int year, int month, int day) override;
  bool SetTime(int hour, int minute, int second, int hundredths) override;
  void Delay(int ms) override;
  int64_t MonotonicMs() override { return mono_ms; }
  // Moves the clock forward, carrying into minutes, hours and days.
  void Advance(int64_t ms);
  void Set(int year, int month, int day, int hour, int minute, int second) {
    now = DateTime{year, month, day, hour, minute, second, 0};
  }
  DateTime now{1990, 3, 15, 12, 0, 0, 0};
  int64_t mono_ms = 0;
  std::vector<int> delays;  // every Delay, in order
};

class FakeSpeaker : public Speaker {
 public:
  void Tone(int hz, int ms) override { tones.push_back({hz, ms}); }
  struct ToneRec {
    int hz, ms;
  };
  std::vector<ToneRec> tones;
};

class FakePrinter : public Printer {
 public:
  uint8_t PrintChar(int port, uint8_t c) override;
  void SetDevice(int port, const std::string& native_path) override { devices[port] = native_path; }
  std::map<int, std::string> printed;  // per port
  std::map<int, std::string> devices;
  // After `fail_after` more characters succeed, every call returns fail_status.
  int fail_after = -1;
  uint8_t fail_status = 0x20;
};

// Serial ports backed by queues.  `responder`, when set, is called after
// every byte sent, and may push bytes onto rx (a fake TNC).
class FakeSerial : public SerialPorts {
 public:
  bool Present(int port) override { return present.count(port) ? present[port] : true; }
  void Init(int port, uint8_t line_control) override { inits.push_back({port, line_control}); }
  bool InitFast(int port, int baud) override {
    if (baud != 19200 && baud != 38400 && baud != 57600 && baud != 115200) return false;
    fast_inits[port] = baud;
    return true;
  }
  void Send(int port, uint8_t byte) override;
  uint8_t Receive(int port) override;
  bool Status(int port, int wait_us) override;
  void SetDevice(int port, const std::string& native_path) override { devices[port] = native_path; }
  struct Init_ {
    int port;
    uint8_t lcr;
  };
  std::map<int, bool> present;
  std::vector<Init_> inits;
  std::map<int, int> fast_inits;  // port: baud
  std::map<int, std::deque<uint8_t>> rx;
  std::map<int, std::vector<uint8_t>> tx;
  std::map<int, std::string> devices;
  std::function<void(int port, uint8_t byte)> responder;
  long status_calls = 0;
};

class FakeStreams : public ByteStreams {
 public:
  bool Receive(uint8_t vector, uint8_t* byte, int wait_us) override;
  bool Send(uint8_t vector, uint8_t byte) override;
  void SetEndpoint(uint8_t vector, const std::string& endpoint) override { endpoints[vector] = endpoint; }
  std::map<int, std::deque<uint8_t>> rx;
  std::map<int, std::vector<uint8_t>> tx;
  std::map<int, std::string> endpoints;
  std::map<int, bool> refuse;  // vectors whose sends are refused
  std::function<void(uint8_t vector, uint8_t byte)> responder;
  long receive_polls = 0;
};

class FakeResetLine : public ResetLine {
 public:
  void Set(bool on) override { changes.push_back(on); }
  void SetDevice(const std::string& native_path) override { device = native_path; }
  std::vector<bool> changes;
  std::string device;
};

class FakeProcess : public Process {
 public:
  [[noreturn]] void Exit(int code) override { throw ProgramExit{code}; }
  bool StopRequested() override { return stop; }
  void SetBreakCheck(bool on) override {
    break_check = on;
    break_changes.push_back(on);
  }
  bool BreakCheck() override { return break_check; }
  bool BatchMode() override { return batch; }
  bool stop = false;
  bool break_check = false;
  bool batch = true;
  std::vector<bool> break_changes;
};

// Secrets typed at the terminal, from a queue; each prompt is recorded.
// An empty queue is the end of the input.
class FakeSecretInput : public SecretInput {
 public:
  bool ReadSecret(std::string_view prompt, std::string* secret) override {
    prompts.emplace_back(prompt);
    secret->clear();
    if (lines.empty()) return false;
    *secret = lines.front();
    lines.pop_front();
    return true;
  }
  std::deque<std::string> lines;
  std::vector<std::string> prompts;
};

// The one wait on a virtual clock: the monotonic time of a FakeClock, which
// a wait moves forward to its deadline or to the first timer due before
// it.  A watched handle becomes ready when the test says so (MakeReady), or,
// with `real_wait_ms` set, when a real descriptor is ready (tests with real
// sockets): each wait then first polls the watched descriptors for up to
// that long in real time.  A wait returns at once while the fake keyboard
// has keys.
class FakePoller : public Poller {
 public:
  FakePoller(FakeClock* clock, FakeKeyboard* keyboard) : clock_(clock), keyboard_(keyboard) {}
  int Watch(int handle, unsigned events, IoCallback callback) override;
  void SetEvents(int watch, unsigned events) override;
  void Unwatch(int watch) override;
  int AddTimer(int64_t due_us, TimerCallback callback) override;
  void CancelTimer(int timer) override;
  int64_t NowUs() override { return clock_->mono_ms * 1000 + frac_us_; }
  bool WaitUntil(int64_t deadline_us) override;

  // The watched handle is ready for `ready`: its callback runs in the next
  // wait (once).
  void MakeReady(int handle, unsigned ready);
  // Moves the virtual clock and runs the timers that fall due.
  void Advance(int64_t us);
  bool Watching(int handle) const;
  std::size_t timer_count() const { return timers_.size(); }

  int real_wait_ms = 0;
  int64_t waited_us = 0;  // virtual time spent in waits
  long waits = 0;

 private:
  struct WatchRec {
    int handle;
    unsigned events;
    IoCallback callback;
  };
  struct TimerRec {
    int64_t due_us;
    TimerCallback callback;
  };
  bool RunDueTimers();
  bool RunReady();
  bool PollReal();
  void MoveTo(int64_t us);

  FakeClock* clock_;
  FakeKeyboard* keyboard_;
  int64_t frac_us_ = 0;
  std::map<int, WatchRec> watches_;
  std::map<int, TimerRec> timers_;
  std::deque<std::pair<int, unsigned>> ready_;
  int next_id_ = 1;
};

// One of each fake, the real file system, and a screen recording its lines.
// The constructor installs it; the destructor puts the previous platform
// back.
class FakePlatform {
 public:
  FakePlatform();
  ~FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  // Replaces the file system (for example with a fault-injecting wrapper).
  void UseFiles(FileSystem* fs);

  Screen screen;
  RecordingSink sink;
  FakeKeyboard keyboard;
  FakeClock clock;
  std::unique_ptr<FileSystem> real_files;
  FakeSpeaker speaker;
  FakePrinter printer;
  FakeSerial serial;
  FakeStreams streams;
  FakeResetLine reset;
  FakeProcess process;
  FakeSecretInput secrets;
  FakePoller poller{&clock, &keyboard};
  // Real loopback sockets: tests of the network interfaces use them with
  // poller.real_wait_ms set.
  std::unique_ptr<Network> real_network;

 private:
  Platform saved_;
};

}  // namespace vorn
