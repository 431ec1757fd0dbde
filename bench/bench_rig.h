// What the benchmarks that run the server as a process share: a child
// process with its output kept, loopback connections, and the rig of TNC
// emulators and the server on them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// Seconds since `t`.
double Since(Clock::time_point t);
// The value at fraction `p` (0..1) of `v`, sorted here; 0 when empty.
double Percentile(std::vector<double>& v, double p);

// A child process; its standard output (and error) on a pipe.  Ended by
// SIGTERM (SIGKILL after 5 s) when destroyed.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::string& cwd);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void Write(const std::string& s);
  // Reads what is there (waiting up to ms); the output is kept.
  void Drain(int ms);
  // The rest of the next line that begins with `prefix`, after the lines
  // taken so far; throws when none comes within `seconds`.
  std::string WaitLine(const std::string& prefix, double seconds);
  // How often `text` occurs in the output so far.
  int Count(const std::string& text) const;
  const std::string& Output() const { return out_; }
  // User and system time of the process so far.
  double CpuSeconds() const;

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_fd_ = -1;
  std::string out_;
  std::size_t seen_ = 0;
};

// A TCP connection to a loopback port; throws when refused.
int Connect(int port, bool nonblocking = true);
// Sends all of `s`; throws when the socket does not take it at once.
void SendAll(int fd, const std::string& s);

// TNC emulators (tncsim) on pseudo-terminals and the server (vorndata
// --batch) with a DED interface of ten channels on each, in a folder of its
// own that is removed at the end.
struct RigOptions {
  std::string name;            // of the folder: vorn-<name>-bench-<pid>
  int tncs = 4;                // emulators, call signs Q0TNA, Q0TNB ...
  std::string attach = "NET";  // interfaces <attach>1, <attach>2 ...
  std::string head;            // configuration lines before the interfaces
  std::string tail;            // and after them
  double start_seconds = 60;   // how long each interface may take to come up
  // Run in the folder before the server starts (a database to find, say).
  std::function<void(const std::filesystem::path&)> prepare;
};

struct Rig {
  explicit Rig(const RigOptions& options);
  ~Rig();
  // `n` entries typed at the console ("NAMEi,CITYi,OK,UNITi,CHECKED IN",
  // fifty distinct names), waited for.
  void TypeEntries(int n);

  std::filesystem::path dir;
  std::vector<std::unique_ptr<Child>> sims;
  std::vector<int> ports;  // the emulators' station ports
  std::unique_ptr<Child> server;
};

}  // namespace bench
