/*
 * Implements the helpers the process-level benchmarks share: a forked child whose standard output
 * and error are collected through a nonblocking pipe, loopback TCP helpers, and the rig that
 * starts one tncsim per TNC, reads each emulator's device and station port from its output, writes
 * the configuration and only then starts the server. A child's output grows only when Drain runs,
 * so WaitLine, Count and Output see just what has been drained. WaitLine advances seen_, so each
 * line is taken once.
 */
#include "bench_rig.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace bench {

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Sorts `v` in place and takes index p times size, clamped to the last element: for 10 values, p
// 0.5 gives index 5 and p 0.99 gives 9.
double Percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

Child::Child(const std::vector<std::string>& argv, const std::string& cwd) {
  int in[2], out[2];
  // Close-on-exec leaves the child only its dup2 copies on descriptors 0, 1 and 2 after exec.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    // execv does not search PATH, so argv[0] must be a path, and a relative one is taken from
    // `cwd`.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  in_ = in[1];
  out_fd_ = out[0];
  ::fcntl(out_fd_, F_SETFL, O_NONBLOCK);
}

Child::~Child() {
  if (in_ >= 0) ::close(in_);
  ::kill(pid_, SIGTERM);
  // Draining while waiting keeps the child from stalling on a full pipe; at most 100 polls of 50
  // ms pass before SIGKILL.
  for (int i = 0; i < 100 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) Drain(50);
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  ::close(out_fd_);
}

void Child::Write(const std::string& s) {
  if (::write(in_, s.data(), s.size()) < 0) throw std::runtime_error("write to child");
}

void Child::Drain(int ms) {
  pollfd p{out_fd_, POLLIN, 0};
  // Waits only for the first data, then reads until the pipe is empty or closed.
  if (::poll(&p, 1, ms) <= 0) return;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(out_fd_, buf, sizeof buf)) > 0) out_.append(buf, static_cast<std::size_t>(n));
}

std::string Child::WaitLine(const std::string& prefix, double seconds) {
  auto t = Clock::now();
  while (Since(t) < seconds) {
    // Searching from seen_ skips lines already returned; a match whose newline has not come yet is
    // retried after the next Drain.
    std::size_t at = out_.find(prefix, seen_);
    if (at != std::string::npos) {
      std::size_t eol = out_.find('\n', at);
      if (eol != std::string::npos) {
        seen_ = eol + 1;
        return out_.substr(at + prefix.size(), eol - at - prefix.size());
      }
    }
    Drain(100);
  }
  // The message holds at most the last 4000 bytes of output.
  throw std::runtime_error("no line \"" + prefix + "\" in:\n" +
                           out_.substr(out_.size() > 4000 ? out_.size() - 4000 : 0));
}

int Child::Count(const std::string& text) const {
  int n = 0;
  // Counts occurrences that do not overlap: "aa" occurs twice in "aaaa".
  for (std::size_t at = 0; (at = out_.find(text, at)) != std::string::npos; at += text.size()) ++n;
  return n;
}

double Child::CpuSeconds() const {
  std::ifstream f("/proc/" + std::to_string(pid_) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The command name in parentheses may contain spaces, so fields are read from two characters
  // past the last ')', starting at field 3.
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i == 14 || i == 15) ticks += std::atof(field.c_str());
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

int Connect(int port, bool nonblocking) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    throw std::runtime_error("connect");
  }
  if (nonblocking) ::fcntl(fd, F_SETFL, O_NONBLOCK);
  return fd;
}

void SendAll(int fd, const std::string& s) {
  if (::send(fd, s.data(), s.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(s.size()))
    throw std::runtime_error("send");
}

Rig::Rig(const RigOptions& o) {
  const std::string bin = VORN_BINARY_DIR;
  // The process id in the name keeps the folders of concurrent runs apart.
  dir = std::filesystem::temp_directory_path() / ("vorn-" + o.name + "-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  if (o.prepare) o.prepare(dir);
  std::string config = o.head;
  for (int i = 0; i < o.tncs; ++i) {
    sims.push_back(
        std::make_unique<Child>(std::vector<std::string>{bin + "/tncsim", "--call",
                                                         "Q0TN" + std::string(1, static_cast<char>('A' + i))},
                                "/"));
    // Each emulator's two lines are read before the next one starts, so a device and port always
    // belong together.
    std::string device = sims.back()->WaitLine("tncsim: device ", 10);
    std::string stations = sims.back()->WaitLine("tncsim: stations ", 10);
    ports.push_back(std::atoi(stations.substr(stations.rfind(':') + 1).c_str()));
    config += "SERIALPORT " + std::to_string(i + 1) + " " + device + "\n";
    config += "ATTACH " + o.attach + std::to_string(i + 1) +
              " TYPE=DED BAUD=9600 PORT=" + std::to_string(i + 1) + " USERS=10\n";
  }
  config += o.tail;
  std::ofstream(dir / "VORNDATA.CFG") << config;
  server = std::make_unique<Child>(std::vector<std::string>{bin + "/vorndata", "--batch"}, dir.string());
  // Each wait consumes one such line, so every interface is up before the constructor returns.
  for (int i = 0; i < o.tncs; ++i)
    server->WaitLine("VORN/Data callsign for this port is now Q0TN", o.start_seconds);
}

Rig::~Rig() {
  // The server goes before the emulators it is attached to.
  server.reset();
  sims.clear();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

void Rig::TypeEntries(int n) {
  for (int i = 0; i < n; ++i)
    server->Write("NAME" + std::to_string(i % 50) + ",CITY" + std::to_string(i % 7) + ",OK,UNIT" +
                  std::to_string(i % 13) + ",CHECKED IN\n");
  server->WaitLine(": data input accepted, #" + std::to_string(n) + ".", 60);
}

}  // namespace bench
