// The consoles of the Linux backend: keyboards, the batch output and the
// terminal display.
//
// The keyboards read a file descriptor (standard input, or a pipe or pty in
// tests) and wait in poll() together with the wake pipe (linux_wait.h), so a
// signal ends a keyboard wait at once and no wait spins.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "platform/linux_wait.h"
#include "platform/platform.h"

namespace vorn {

// A keyboard that reads a file descriptor and can watch for Ctrl-C while
// break checking is on.
class LinuxKeyboard : public Keyboard {
 public:
  // While on, a typed Ctrl-C (character 3) is no key: it asks the program to
  // stop.  While off, it is the ordinary key 3.
  void SetBreakCheck(bool on) { break_check_ = on; }
  // Reads what is waiting without blocking, so that a Ctrl-C typed during a
  // long loop becomes a stop request.
  virtual void PollBreak() = 0;
  // For the one wait (LinuxPoller::WaitUntil): the descriptor to watch (-1
  // once the input ended), whether a key can be taken without reading more,
  // and when a pending key is due (-1: none pending).
  int InputFd() const { return input_ended_ ? -1 : fd_; }
  virtual bool Waiting() const = 0;
  virtual int64_t DueUs() const { return -1; }
  // Reads what is waiting without blocking (at most every kStopPollMs), so
  // that a request to stop that comes in during a long loop (a reply, an
  // import, a TNC recovery) is honoured there: Ctrl-F3 typed at a
  // terminal, or the end of batch input (see BatchKeyboard).
  virtual void PollStop() = 0;
  static constexpr int kStopPollMs = 50;

 protected:
  LinuxKeyboard(int fd, WakeSource* wake) : fd_(fd), wake_(wake) {}
  // True when a stop poll is due now (and counts it as done).
  bool StopPollDue();
  // One read of the input: waits up to wait_us for it and appends what came
  // (at most `max` bytes) to *to.  Ready: bytes came; TimedOut or Woken:
  // none came; Error: the input ended just now (end of file or a read
  // error).  Once it has ended, this only waits (for the wake pipe).
  WaitResult ReadSome(int64_t wait_us, std::string* to, std::size_t max);
  // The monotonic time at which a wait of `ms` milliseconds from now ends.
  static int64_t DeadlineUs(int ms);

  int fd_;
  WakeSource* wake_;
  bool break_check_ = false;
  bool input_ended_ = false;
  int64_t last_stop_poll_us_ = -1;
};

// Keys typed at a terminal, decoded with DecodeKey (keys.h).
class TtyKeyboard : public LinuxKeyboard {
 public:
  TtyKeyboard(int fd, WakeSource* wake);
  bool KeyPressed() override;
  char ReadKey() override;
  bool WaitKey(int ms) override;
  void DiscardWaiting() override;
  void PollBreak() override;
  bool Waiting() const override;
  int64_t DueUs() const override;
  // Ctrl-F3 among the keys typed ahead asks the program to stop; the key
  // stays for the console, which ends the program with it as well.
  void PollStop() override;

  // Runs before every look at the keyboard and after a wake (the display
  // redraws there).
  std::function<void()> before_wait;
  // Rings the bell (an alternative-key prefix followed by a wrong key).
  std::function<void()> bell;
  // The terminal was closed (end of file or a read error on it).
  bool Closed() const { return input_ended_; }

 private:
  // One read of what the terminal has, waiting up to wait_us for it.
  WaitResult ReadInput(int64_t wait_us);
  void Decode();
  // Microseconds until a pending escape sequence is taken as it stands;
  // -1 when nothing is pending.
  int64_t EscapeWaitUs() const;

  std::string in_;  // bytes read, not yet decoded
  std::deque<char> keys_;
  int64_t last_byte_us_ = 0;
};

// Batch keyboard: every line of the input is the keys of the line (UTF-8 as
// code page 437, other bytes unchanged) followed by CR; LF or CR LF end a
// line.  The end of the input gives Ctrl-F3 (0, 60h) once and asks the
// program to stop.  A NUL byte followed by a scan code is an extended key,
// so scripts can press function keys.  Lines longer than kMaxLine bytes are
// cut there.
//
// The end of the input is Ctrl-F3 typed after everything else: after every
// line before it has been typed and its command has finished.  A command
// runs from the key that starts it (the Enter of a line, a function key)
// until the console asks for the next key (KeyPressed, WaitKey); a stop
// poll during it (an import, a long listing) leaves the end for later.
// When no command of the input is running (the server busy with a station,
// a TNC or its start-up), a stop poll that finds the input ended delivers
// the end at once.
class BatchKeyboard : public LinuxKeyboard {
 public:
  static constexpr std::size_t kMaxLine = 4096;
  BatchKeyboard(int fd, WakeSource* wake);
  bool KeyPressed() override;
  char ReadKey() override;
  bool WaitKey(int ms) override;
  // Drops the rest of the current line but keeps its Enter.
  void DiscardWaiting() override;
  void PollBreak() override;
  bool Waiting() const override;
  void PollStop() override;

 private:
  // Queues the keys of the next complete line, if there is one.
  bool NextLine();
  // One read, waiting up to wait_us for input.
  WaitResult ReadInput(int64_t wait_us);
  void QueueLine(std::string_view line);

  std::string raw_;
  std::deque<char> keys_;  // the keys of the current line only
  bool end_delivered_ = false;
  bool skip_to_lf_ = false;       // the rest of a cut line is being dropped
  bool command_running_ = false;  // a key was read; the console has not asked for more
};

// Prints every completed console line on a file descriptor (standard
// output), code page 437 as UTF-8, one write per line; bells print nothing.
class BatchSink : public ScreenSink {
 public:
  explicit BatchSink(int fd) : fd_(fd) {}
  void OnLine(std::string_view line) override;
  void OnBell() override {}

 private:
  int fd_;
};

// The terminal display: draws the Screen's cells with ncurses.
class CursesDisplay : public ScreenSink {
 public:
  // Starts curses on the terminal of standard input and output; false when
  // there is no usable terminal.
  bool Start();
  // Restores the terminal; safe to call more than once.
  void Stop();
  bool Active() const { return active_; }
  // Draws the screen when it changed since the last draw (or after a resize).
  void Draw(const Screen& s);
  // The terminal was resized (from the SIGWINCH handler).
  void NoteResize() { resize_ = 1; }

  void OnLine(std::string_view) override {}
  void OnBell() override;

 private:
  short PairFor(uint8_t attr);

  bool active_ = false;
  bool colors_ = false;
  volatile int resize_ = 0;
  bool drawn_ = false;
  uint64_t drawn_version_ = 0;
  int drawn_col_ = 0, drawn_row_ = 0;
  bool pair_ready_[64] = {};
};

// Puts the terminal back from a signal handler (async-signal-safe): the
// modes saved at start and the strings that leave the full-screen mode.
void RestoreTerminalFromSignal();

}  // namespace vorn
