// The Linux backend's clock, speaker, printer, serial ports, byte streams,
// reset line and process control.  Each wait is bounded and watches the
// wake pipe (linux_wait.h); none of them ever raises SIGPIPE.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "platform/linux_wait.h"
#include "platform/platform.h"

namespace vorn {

class LinuxKeyboard;

// The machine's clock plus the program's own offset: setting the date or
// the time moves the offset, never the machine's clock.
class LinuxClock : public Clock {
 public:
  explicit LinuxClock(WakeSource* wake) : wake_(wake) {}
  DateTime Now() override;
  bool SetDate(int year, int month, int day) override;
  bool SetTime(int hour, int minute, int second, int hundredths) override;
  // A real pause; a stop request arriving during it ends it early.
  void Delay(int ms) override;
  int64_t MonotonicMs() override;
  // Runs before a pause and after a wake during it (the display redraws).
  std::function<void()> before_wait;
  // Whether the program was asked to stop (it may look at the keyboard);
  // without it, the wake source's flag.
  std::function<bool()> stop_check;

 private:
  bool StopNow();
  int64_t LocalMs();  // the program's local time, ms since 1970 as if UTC
  WakeSource* wake_;
  int64_t offset_ms_ = 0;
};

// A tone is the terminal bell (no bell in batch mode), and it returns at
// once: the one thread never waits for a sound.  A trill for every failed
// packet would otherwise hold every user and the console for its length.
class LinuxSpeaker : public Speaker {
 public:
  explicit LinuxSpeaker(std::function<void()> bell) : bell_(std::move(bell)) {}
  void Tone(int hz, int ms) override;

 private:
  std::function<void()> bell_;
};

// Printers as devices or files: LPT1.LOG, LPT2.LOG, LPT3.LOG in the working
// directory unless SetDevice names another.  Status per character: 90h
// printed; 20h out of paper (the disk is full); 09h I/O error with the
// time-out bit for any other failure (a write error, a device that does not
// open or does not take the byte within 10 seconds).
class LinuxPrinter : public Printer {
 public:
  // `wake` names the one wait a busy device is waited for in (none: a wait
  // of its own).
  explicit LinuxPrinter(WakeSource* wake = nullptr);
  ~LinuxPrinter() override;
  uint8_t PrintChar(int port, uint8_t c) override;
  void SetDevice(int port, const std::string& native_path) override;

  static constexpr uint8_t kPrinted = 0x90;
  static constexpr uint8_t kIoError = 0x09;
  static constexpr uint8_t kOutOfPaper = 0x20;

 private:
  WakeSource* wake_;
  std::array<std::string, 3> path_;
  std::array<int, 3> fd_{-1, -1, -1};
};

// The BIOS line-control byte: speed code in bits 7-5 (110, 150, 300, 600,
// 1200, 2400, 4800, 9600 baud), parity in bits 4-3 (00 and 10 none, 01 odd,
// 11 even), stop bits in bit 2 (0 one, 1 two), word length in bits 1-0
// (10 seven bits, 11 eight bits; 00 five, 01 six).
struct LineSettings {
  int baud = 0;
  int data_bits = 8;
  char parity = 'N';  // 'N', 'O' or 'E'
  int stop_bits = 1;
};
LineSettings DecodeLineControl(uint8_t line_control);

// Serial ports over termios.  A port whose device vanishes (an unplugged
// USB adapter, a closed pseudo-terminal) is closed; Status then sleeps its
// bound and reports nothing, sends are dropped, and the device is reopened
// and initialised again with the last line-control byte at most once a
// second.
class LinuxSerialPorts : public SerialPorts {
 public:
  explicit LinuxSerialPorts(WakeSource* wake) : wake_(wake) {}
  ~LinuxSerialPorts() override;
  bool Present(int port) override;
  void Init(int port, uint8_t line_control) override;
  bool InitFast(int port, int baud) override;
  void Send(int port, uint8_t byte) override;
  uint8_t Receive(int port) override;
  bool Status(int port, int wait_us) override;
  void SetDevice(int port, const std::string& native_path) override;

  static constexpr std::size_t kMaxBuffered = 65536;

 private:
  struct Port {
    std::string path;
    int fd = -1;
    bool initialised = false;
    uint8_t line_control = 0;
    int fast_baud = 0;  // set by InitFast: the speed instead of the byte's
    int64_t last_open_us = 0;
    bool tried = false;
    std::string rx;
    std::size_t rx_pos = 0;
  };
  Port& Get(int port);
  bool EnsureOpen(Port& p, bool now);
  void Lost(Port& p);
  // Reads what the device has without waiting; false when the device is gone.
  bool ReadSome(Port& p);

  WakeSource* wake_;
  std::map<int, Port> ports_;
};

// Byte-stream drivers on stream sockets: "host:port" (TCP) or a Unix socket
// path per interrupt vector.  Connections are made without blocking: one is
// started when the endpoint is set, and after a failure or a peer that went
// away a receive poll starts the next, at most once a second.  A send never
// starts a connection (it only waits briefly for one under way): the bytes
// of a frame whose first bytes were refused are refused too, so a driver
// that comes back sees the next frame from its first byte.
class LinuxByteStreams : public ByteStreams {
 public:
  explicit LinuxByteStreams(WakeSource* wake) : wake_(wake) {}
  ~LinuxByteStreams() override;
  bool Receive(uint8_t vector, uint8_t* byte, int wait_us) override;
  bool Send(uint8_t vector, uint8_t byte) override;
  void SetEndpoint(uint8_t vector, const std::string& endpoint) override;
  // True while the vector's connection is up (tests, diagnostics).
  bool Connected(uint8_t vector);

  static constexpr std::size_t kMaxBuffered = 65536;

 private:
  enum class State { Idle, Connecting, Connected };
  struct Stream {
    std::string endpoint;
    int fd = -1;
    State state = State::Idle;
    int64_t last_try_us = 0;
    bool tried = false;
    std::string rx;
    std::size_t rx_pos = 0;
  };
  void StartConnect(Stream& s);
  // Brings a connection forward, waiting up to wait_us; true when connected.
  bool Ready(Stream& s, int64_t wait_us);
  void Close(Stream& s);
  bool TakeByte(Stream& s, uint8_t* byte);

  WakeSource* wake_;
  std::map<int, Stream> streams_;
};

// The TNC reset line: DTR of a serial device.  Without a device, nothing.
class LinuxResetLine : public ResetLine {
 public:
  ~LinuxResetLine() override;
  void Set(bool on) override;
  // Opens the device and drops DTR (the relay's rest position).
  void SetDevice(const std::string& native_path) override;

 private:
  bool Open();
  std::string path_;
  int fd_ = -1;
};

// TCP sockets without blocking (Network in platform.h).  Handles are the
// sockets' descriptors; the ones still open are closed with the object.
class LinuxNetwork : public Network {
 public:
  LinuxNetwork() = default;
  ~LinuxNetwork() override;
  LinuxNetwork(const LinuxNetwork&) = delete;
  LinuxNetwork& operator=(const LinuxNetwork&) = delete;
  int Listen(const std::string& address, int port, std::string* error) override;
  int LocalPort(int handle) override;
  int Accept(int listener, std::string* peer) override;
  int Connect(const std::string& host, int port, std::string* error) override;
  bool Connected(int handle, std::string* error) override;
  long Read(int handle, void* buf, std::size_t n) override;
  long Write(int handle, const void* buf, std::size_t n) override;
  void Close(int handle) override;

 private:
  std::set<int> open_;
};

// A password typed at the terminal with its echo off (standard input when
// it is a terminal), or a line of standard input without one.  Prompts go
// to standard error.  A stop request (Ctrl-C) ends the wait and puts the
// terminal back.
class LinuxSecretInput : public SecretInput {
 public:
  explicit LinuxSecretInput(WakeSource* wake) : wake_(wake) {}
  bool ReadSecret(std::string_view prompt, std::string* secret) override;

 private:
  WakeSource* wake_;
};

class LinuxProcess : public Process {
 public:
  LinuxProcess(WakeSource* wake, bool batch) : wake_(wake), batch_(batch) {}
  [[noreturn]] void Exit(int code) override;
  bool StopRequested() override;
  void SetBreakCheck(bool on) override;
  bool BreakCheck() override { return break_check_; }
  bool BatchMode() override { return batch_; }

  LinuxKeyboard* keyboard = nullptr;
  // Puts the terminal back (called by Exit).
  std::function<void()> restore;

 private:
  WakeSource* wake_;
  bool batch_;
  bool break_check_ = false;
};

}  // namespace vorn
