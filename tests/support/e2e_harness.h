// End-to-end harness: the TNC emulator and the server as child processes,
// stations as loopback TCP clients.  Every wait has a bound; a test that
// waits in vain fails with what was seen so far.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/fixture.h"

namespace vorn::e2e {

// A child process with its standard input and output on pipes (standard
// error joins standard output).  Output is collected as it is read.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::string& cwd);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void Write(const std::string& text);
  void CloseInput();
  // Reads what is there, waiting up to `ms` for more.
  void Pump(int ms);
  // Waits until the output holds `text` after position `from` (default: the
  // cursor); moves the cursor past it.  False after `ms`.
  bool WaitFor(const std::string& text, int ms);
  // Waits until the output holds a whole line that starts with `prefix`;
  // returns the line (empty after `ms`).
  std::string WaitLine(const std::string& prefix, int ms);
  // Exit code, or -1 when it did not end within `ms`.
  int Wait(int ms);
  // CPU seconds the process has used (user and system).
  double CpuSeconds() const;
  pid_t pid() const { return pid_; }
  const std::string& output() const { return out_; }
  std::size_t cursor = 0;

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_fd_ = -1;
  std::string out_;
  int status_ = -1;
};

// A station: a TCP client of the emulator's station port.
class Station {
 public:
  Station(int port, const std::string& call);
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  void Send(const std::string& line);  // the line and CR
  // Waits until what came holds `text`; consumes up to its end.
  bool WaitFor(const std::string& text, int ms);
  // Waits for the prompt: CR LF ">" at the end of a reply.  Returns what came
  // before it (and consumes it), or nullopt-like empty with ok=false.
  bool WaitPrompt(int ms, std::string* before = nullptr);
  // True once the emulator has closed the connection (within `ms`).
  bool WaitClosed(int ms);
  const std::string& received() const { return in_; }
  std::string Unread() const { return in_.substr(cursor_); }

 private:
  bool Pump(int ms);
  int fd_ = -1;
  std::string in_;
  std::size_t cursor_ = 0;
  bool closed_ = false;
};

// tncsim on a pseudo-terminal, with its control port.
class TncSim {
 public:
  explicit TncSim(const std::vector<std::string>& extra = {});
  std::string Control(const std::string& command);  // the answer line
  Child process;
  std::string device;
  int station_port = 0;
  int control_port = 0;

 private:
  int control_fd_ = -1;
};

// The server in batch mode in its own directory, with a configuration that
// attaches the emulator's device as a DED TNC on serial port 1.
class Server {
 public:
  Server(const TempDir& dir, const std::string& device, const std::string& extra_config = "", int users = 4);
  void Line(const std::string& line) { process.Write(line + "\n"); }
  Child process;
};

std::string BinaryDir();
// Milliseconds of a steady clock.
int64_t NowMs();
// The number in environment variable `name`, or `fallback` when it is unset.
int EnvInt(const char* name, int fallback);
// Sends a line from station `s` and returns the reply up to the prompt; a
// missing prompt fails the test with what the station and `server` wrote.
std::string Ask(Station& s, const std::string& line, const Child& server);
// Milliseconds; generous bounds for a build with sanitizers on a busy machine.
inline constexpr int kShort = 5000;
inline constexpr int kLong = 20000;

}  // namespace vorn::e2e
