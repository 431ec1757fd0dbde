/*
 * Runs the end-to-end tests' processes and sockets. Child forks a program with stdin and combined
 * stdout/stderr on pipes. Station is a TCP line client of the simulated TNC. TncSim starts tncsim
 * and reads its device and ports from its start-up lines, and Server writes a config and starts
 * vorndata in batch mode. Waiting goes through PumpUntil, which reads in slices of at most 100 ms
 * and checks a condition between slices, usually a text search that moves a cursor past each
 * match.
 */
#include "support/e2e_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <type_traits>

namespace vorn::e2e {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  // An unset or empty variable gives the fallback; text that is not a number gives 0 through atoi.
  return v && *v ? std::atoi(v) : fallback;
}

std::string Ask(Station& s, const std::string& line, const Child& server) {
  s.Send(line);
  std::string reply;
  // On a missing prompt the failure shows the line, everything the station received and the
  // server's output, and the reply stays empty.
  EXPECT_TRUE(s.WaitPrompt(kLong, &reply)) << line << "\n" << s.received() << "\n" << server.output();
  return reply;
}

namespace {

// Reads what `fd` has into `into`, waiting up to `ms` for the first bytes.
// False when the peer has closed.
bool ReadSome(int fd, std::string& into, int ms) {
  pollfd p{fd, POLLIN, 0};
  // No input within `ms`, or a poll error, counts as still open.
  if (::poll(&p, 1, ms) <= 0) return true;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A zero read is end of input; EAGAIN means drained and still open; any other error counts as
    // closed.
    return !(n == 0 || (n < 0 && errno != EAGAIN));
  }
}

// Pumps input in slices of at most 100 ms until `done` holds; false when
// `ms` ran out first, or when `pump` (if it answers) found the input closed
// and `done` still does not hold.
template <class Done, class Pump>
bool PumpUntil(int ms, Done done, Pump pump) {
  const int64_t end = NowMs() + ms;
  bool open = true;
  for (;;) {
    if (done()) return true;
    int64_t left = end - NowMs();
    if (left <= 0 || !open) return false;
    const int slice = static_cast<int>(std::min<int64_t>(left, 100));
    // A pump returning void cannot report a close, so only the deadline ends those waits; a bool
    // pump's false ends the wait after one more check of `done`.
    if constexpr (std::is_void_v<decltype(pump(slice))>) {
      pump(slice);
    } else {
      open = pump(slice);
    }
  }
}

// Finds `text` in `in` from `*cursor` on and moves the cursor past it.
bool FindFrom(const std::string& in, std::size_t* cursor, const std::string& text) {
  std::size_t at = in.find(text, *cursor);
  if (at == std::string::npos) return false;
  *cursor = at + text.size();
  return true;
}

int ConnectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  // On failure the socket is closed and an exception thrown, so callers get either a connected
  // descriptor or no return.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// Waits up to 100 ms at a time while the non-blocking socket is full; any other send error ends
// the write with nothing reported.
void WriteAll(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
    } else {
      return;
    }
  }
}

}  // namespace

std::string BinaryDir() { return VORN_BINARY_DIR; }

Child::Child(const std::vector<std::string>& argv, const std::string& cwd) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  // In the child, stdin comes from the input pipe and both stdout and stderr go to the output
  // pipe, so output() interleaves them. The pipes are O_CLOEXEC, so only the dup2 copies survive
  // exec. Status 127 marks a failed chdir or exec.
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    std::vector<char*> args;
    // execv does not search PATH, so argv[0] must be a path to the program.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  in_ = in[1];
  out_fd_ = out[0];
  ::fcntl(out_fd_, F_SETFL, ::fcntl(out_fd_, F_GETFL) | O_NONBLOCK);
}

Child::~Child() {
  if (in_ >= 0) ::close(in_);
  // Input is closed first; a child not yet reaped then gets SIGTERM, and SIGKILL if it has not
  // exited within 5 s.
  if (status_ < 0 && pid_ > 0) {
    ::kill(pid_, SIGTERM);
    if (Wait(5000) < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  if (out_fd_ >= 0) ::close(out_fd_);
}

void Child::Write(const std::string& text) {
  std::size_t done = 0;
  while (in_ >= 0 && done < text.size()) {
    ssize_t n = ::write(in_, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

// Closing the pipe gives the child end of input.
void Child::CloseInput() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

void Child::Pump(int ms) { ReadSome(out_fd_, out_, ms); }

bool Child::WaitFor(const std::string& text, int ms) {
  auto found = [&] { return FindFrom(out_, &cursor, text); };
  return PumpUntil(ms, found, [this](int slice) { Pump(slice); });
}

// Accepts a match only at the start of a line and only once its newline has arrived; returns it
// without the newline and moves the cursor past it, or "" at the deadline. With prefix "tncsim:
// device " and output "x tncsim: device A\ntncsim: device B\n", the first match is skipped and
// "tncsim: device B" is returned.
std::string Child::WaitLine(const std::string& prefix, int ms) {
  std::string line;
  auto found = [&] {
    std::size_t at = cursor;
    while ((at = out_.find(prefix, at)) != std::string::npos) {
      std::size_t eol = out_.find('\n', at);
      if ((at == 0 || out_[at - 1] == '\n') && eol != std::string::npos) {
        cursor = eol + 1;
        line = out_.substr(at, eol - at);
        return true;
      }
      // A partial last line is left for a later pass.
      if (eol == std::string::npos) break;
      at = eol;
    }
    return false;
  };
  PumpUntil(ms, found, [this](int slice) { Pump(slice); });
  return line;
}

int Child::Wait(int ms) {
  const int64_t end = NowMs() + ms;
  while (status_ < 0) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // The exit code for a normal exit, 128 plus the signal number after a kill: 143 after
      // SIGTERM.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    if (NowMs() >= end) return -1;
    // Reading while waiting keeps the output pipe drained, so a child blocked on a full pipe can
    // still exit.
    Pump(20);
  }
  // Collects output written just before the exit.
  Pump(0);
  return status_;
}

double Child::CpuSeconds() const {
  std::ifstream f("/proc/" + std::to_string(pid_) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold spaces, so parsing starts after the last ')': the
  // next token is field 3, and fields 14 and 15 are user and system time in clock ticks. An
  // unreadable file gives 0.
  std::size_t paren = all.rfind(')');
  if (paren == std::string::npos) return 0;
  std::istringstream rest(all.substr(paren + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) stime = std::atol(field.c_str());
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The first line sent is the call sign.
Station::Station(int port, const std::string& call) : fd_(ConnectLoopback(port)) { Send(call); }

Station::~Station() {
  if (fd_ >= 0) ::close(fd_);
}

void Station::Send(const std::string& line) { WriteAll(fd_, line + "\r"); }

bool Station::Pump(int ms) {
  if (closed_) return false;
  if (!ReadSome(fd_, in_, ms)) closed_ = true;
  return !closed_;
}

bool Station::WaitFor(const std::string& text, int ms) {
  auto found = [&] { return FindFrom(in_, &cursor_, text); };
  return PumpUntil(ms, found, [this](int slice) { return Pump(slice); });
}

bool Station::WaitPrompt(int ms, std::string* before) {
  std::size_t from = cursor_;
  if (!WaitFor("\r\n>", ms)) return false;
  // The reply is the text between the old cursor and the CR LF '>' prompt, which is left out.
  if (before) *before = in_.substr(from, cursor_ - 3 - from);
  return true;
}

bool Station::WaitClosed(int ms) {
  auto closed = [this] { return closed_; };
  return PumpUntil(ms, closed, [this](int slice) { return Pump(slice); });
}

TncSim::TncSim(const std::vector<std::string>& extra)
    : process(
          [&] {
            std::vector<std::string> argv = {BinaryDir() + "/tncsim", "--control", "0"};
            argv.insert(argv.end(), extra.begin(), extra.end());
            return argv;
          }(),
          "/") {
  // substr(15) drops the 15 characters of "tncsim: device ", leaving the device.
  device = process.WaitLine("tncsim: device ", kShort).substr(15);
  std::string stations = process.WaitLine("tncsim: stations ", kShort);
  std::string control = process.WaitLine("tncsim: control ", kShort);
  if (device.empty() || stations.empty() || control.empty() || !process.WaitFor("tncsim: ready", kShort))
    throw std::runtime_error("tncsim did not start: " + process.output());
  // Each port is the number after the last colon of its line.
  station_port = std::atoi(stations.substr(stations.rfind(':') + 1).c_str());
  control_port = std::atoi(control.substr(control.rfind(':') + 1).c_str());
}

std::string TncSim::Control(const std::string& command) {
  // The control connection is opened on first use and kept for later commands.
  if (control_fd_ < 0) control_fd_ = ConnectLoopback(control_port);
  WriteAll(control_fd_, command + "\n");
  std::string answer;
  const int64_t end = NowMs() + kShort;
  while (answer.find('\n') == std::string::npos && NowMs() < end) ReadSome(control_fd_, answer, 100);
  // Only the first line of the answer is returned; it is empty when nothing arrived within kShort.
  return answer.substr(0, answer.find('\n'));
}

Server::Server(const TempDir& dir, const std::string& device, const std::string& extra_config, int users)
    : process(
          [&] {
            // The lambda runs in the member initializer, so the config file exists before vorndata
            // starts in `dir`.
            dir.Write("VORNDATA.CFG", "SERIALPORT 1 " + device +
                                          "\n"
                                          "ATTACH TNC1 TYPE=DED BAUD=9600 PORT=1 USERS=" +
                                          std::to_string(users) + "\n" + extra_config);
            return std::vector<std::string>{BinaryDir() + "/vorndata", "--batch"};
          }(),
          dir.path()) {}

}  // namespace vorn::e2e
