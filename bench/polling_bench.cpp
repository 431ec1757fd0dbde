// Polling benchmark: the real server (build/vorndata --batch) with four DED
// interfaces of ten channels, each on its own tncsim, and stations as TCP
// clients of the emulators.
//
//   IdleServer          nobody connected: the server's CPU use while it polls
//                       44 channels pass after pass (percent of one core)
//   ConnectBurst        40 stations connect in the same moment, each with a
//                       STATUS line right behind its call sign: time from the
//                       last connect to each answer (p50, max)
//   StationsSearching   40 stations, each sending a search every few seconds:
//                       every reply must arrive; latency from the line sent to
//                       the prompt received (p50, p99, max)
//
// Both run once (one iteration) and report counters; the time shown is the
// length of the measuring window.  Run it with bench/run.sh polling.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A child process; its standard output (and error) on a pipe.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::string& cwd) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      if (::chdir(cwd.c_str()) != 0) ::_exit(127);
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
  ~Child() {
    if (in_ >= 0) ::close(in_);
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) Drain(50);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(out_fd_);
  }
  void Write(const std::string& s) {
    if (::write(in_, s.data(), s.size()) < 0) throw std::runtime_error("write to child");
  }
  // Reads what is there (waiting up to ms); the output is kept.
  void Drain(int ms) {
    pollfd p{out_fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(out_fd_, buf, sizeof buf)) > 0) out_.append(buf, static_cast<std::size_t>(n));
  }
  std::string WaitLine(const std::string& prefix, double seconds) {
    auto t = Clock::now();
    while (Since(t) < seconds) {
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
    throw std::runtime_error("no line \"" + prefix + "\" in:\n" +
                             out_.substr(out_.size() > 4000 ? out_.size() - 4000 : 0));
  }
  // How often `text` occurs in the output so far.
  int Count(const std::string& text) const {
    int n = 0;
    for (std::size_t at = 0; (at = out_.find(text, at)) != std::string::npos; at += text.size()) ++n;
    return n;
  }
  const std::string& Output() const { return out_; }
  double CpuSeconds() const {
    std::ifstream f("/proc/" + std::to_string(pid_) + "/stat");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
      if (i == 14 || i == 15) ticks += std::atof(field.c_str());
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_fd_ = -1;
  std::string out_;
  std::size_t seen_ = 0;
};

int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  return fd;
}

// Four emulators and the server, started once for both benchmarks.
struct Rig {
  static constexpr int kInterfaces = 4;
  Rig() {
    const std::string bin = VORN_BINARY_DIR;
    dir = std::filesystem::temp_directory_path() / ("vorn-polling-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string config;
    for (int i = 0; i < kInterfaces; ++i) {
      sims.push_back(std::make_unique<Child>(
          std::vector<std::string>{bin + "/tncsim", "--call", "Q0TN" + std::string(1, 'A' + i)}, "/"));
      std::string device = sims.back()->WaitLine("tncsim: device ", 10);
      std::string stations = sims.back()->WaitLine("tncsim: stations ", 10);
      ports.push_back(std::atoi(stations.substr(stations.rfind(':') + 1).c_str()));
      config += "SERIALPORT " + std::to_string(i + 1) + " " + device + "\n";
      config += "ATTACH NET" + std::to_string(i + 1) + " TYPE=DED BAUD=9600 PORT=" + std::to_string(i + 1) +
                " USERS=10\n";
    }
    std::ofstream(dir / "VORNDATA.CFG") << config;
    server = std::make_unique<Child>(std::vector<std::string>{bin + "/vorndata", "--batch"}, dir.string());
    for (int i = 0; i < kInterfaces; ++i) server->WaitLine("VORN/Data callsign for this port is now ", 60);
    // Something to find: entries typed at the console.
    for (int i = 0; i < 200; ++i)
      server->Write("NAME" + std::to_string(i % 50) + ",CITY" + std::to_string(i % 7) + ",OK,UNIT" +
                    std::to_string(i % 13) + ",CHECKED IN\n");
    server->WaitLine(": data input accepted, #200.", 60);
  }
  ~Rig() {
    server.reset();
    sims.clear();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
  std::vector<std::unique_ptr<Child>> sims;
  std::vector<int> ports;
  std::unique_ptr<Child> server;
};

Rig& TheRig() {
  static Rig rig;
  return rig;
}

void IdleServer(benchmark::State& state) {
  Rig& rig = TheRig();
  const double window = 10.0;
  for (auto _ : state) {
    rig.server->Drain(2000);  // settle
    double cpu0 = rig.server->CpuSeconds();
    double sim0 = 0;
    for (auto& s : rig.sims) sim0 += s->CpuSeconds();
    auto t = Clock::now();
    while (Since(t) < window) rig.server->Drain(200);
    double elapsed = Since(t);
    double sim1 = 0;
    for (auto& s : rig.sims) sim1 += s->CpuSeconds();
    state.SetIterationTime(elapsed);
    state.counters["server_cpu_pct"] = 100.0 * (rig.server->CpuSeconds() - cpu0) / elapsed;
    state.counters["tncsims_cpu_pct"] = 100.0 * (sim1 - sim0) / elapsed;
  }
}

struct Station {
  int fd = -1;
  std::string in;
  bool ready = false;    // greeted, first prompt seen
  bool waiting = false;  // a search is out
  Clock::time_point sent{};
  Clock::time_point next{};
};

void ConnectBurst(benchmark::State& state) {
  Rig& rig = TheRig();
  const int per_interface = 10;
  for (auto _ : state) {
    const int connects0 = rig.server->Count(") CONNECTED to ");
    const int gone0 = rig.server->Count(") DISCONNECTED fm ");
    const int recoveries0 = rig.server->Count("TNC recover: ");
    std::vector<Station> st(Rig::kInterfaces * per_interface);
    auto first = Clock::now();
    for (std::size_t i = 0; i < st.size(); ++i) {
      st[i].fd = Connect(rig.ports[i / per_interface]);
      std::string lines = "Q" + std::to_string(1 + i / per_interface) + "C" + std::string(1, 'A' + i % 26) +
                          std::string(1, 'A' + (i / 26) % 26) + "\rSTATUS\r";
      if (::send(st[i].fd, lines.data(), lines.size(), MSG_NOSIGNAL) < 0) throw std::runtime_error("send");
    }
    auto last_connect = Clock::now();
    std::vector<double> after_last;
    std::vector<bool> done(st.size(), false);
    while (after_last.size() < st.size()) {
      if (Since(last_connect) > 60) throw std::runtime_error("not every station was answered");
      std::vector<pollfd> fds;
      for (auto& s : st) fds.push_back({s.fd, POLLIN, 0});
      ::poll(fds.data(), fds.size(), 20);
      rig.server->Drain(0);
      auto now = Clock::now();
      for (std::size_t i = 0; i < st.size(); ++i) {
        char buf[8192];
        ssize_t n;
        while ((n = ::recv(st[i].fd, buf, sizeof buf, 0)) > 0)
          st[i].in.append(buf, static_cast<std::size_t>(n));
        std::size_t status = st[i].in.find(" Entire DB has ");
        if (!done[i] && status != std::string::npos && st[i].in.find("\r\n>", status) != std::string::npos) {
          done[i] = true;
          after_last.push_back(std::chrono::duration<double, std::milli>(now - last_connect).count());
        }
      }
    }
    state.SetIterationTime(Since(first));
    for (auto& s : st) ::close(s.fd);
    // The channels are free again once the server has taken every hang-up.
    auto t = Clock::now();
    while (rig.server->Count(") DISCONNECTED fm ") - gone0 < static_cast<int>(st.size()) && Since(t) < 60)
      rig.server->Drain(100);
    std::sort(after_last.begin(), after_last.end());
    state.counters["connect_span_ms"] =
        std::chrono::duration<double, std::milli>(last_connect - first).count();
    state.counters["connects"] = rig.server->Count(") CONNECTED to ") - connects0;
    state.counters["p50_ms"] = after_last[after_last.size() / 2];
    state.counters["max_ms"] = after_last.back();
    state.counters["recoveries"] = rig.server->Count("TNC recover: ") - recoveries0;
  }
}

void StationsSearching(benchmark::State& state) {
  Rig& rig = TheRig();
  const int per_interface = 10;
  const double window = 60.0;
  const double period = 4.0;  // seconds between two searches of a station
  for (auto _ : state) {
    std::vector<Station> st(Rig::kInterfaces * per_interface);
    std::mt19937 rng(42);
    for (std::size_t i = 0; i < st.size(); ++i) {
      st[i].fd = Connect(rig.ports[i / per_interface]);
      // Call signs Q1SAA, Q2SBA, ...: a digit, then two letters.
      char call[8] = {'Q',
                      static_cast<char>('1' + i % 9),
                      'S',
                      static_cast<char>('A' + i % 26),
                      static_cast<char>('A' + (i / 26) % 26),
                      '\r',
                      0,
                      0};
      if (::send(st[i].fd, call, 6, MSG_NOSIGNAL) < 0) throw std::runtime_error("send");
    }
    std::vector<double> latencies;
    int sent = 0, lost = 0;
    const int recoveries0 = rig.server->Count("TNC recover: ");
    const int connects0 = rig.server->Count(") CONNECTED to ");
    auto start = Clock::now();
    double cpu0 = rig.server->CpuSeconds();
    bool measuring = false;
    Clock::time_point measure_start;
    // Runs until every station is greeted, then for the window, then until
    // every outstanding reply is in (or counted lost after 30 s).
    for (;;) {
      std::vector<pollfd> fds;
      for (auto& s : st) fds.push_back({s.fd, POLLIN, 0});
      ::poll(fds.data(), fds.size(), 20);
      rig.server->Drain(0);
      auto now = Clock::now();
      bool all_ready = true, any_waiting = false;
      for (auto& s : st) {
        char buf[8192];
        ssize_t n;
        while ((n = ::recv(s.fd, buf, sizeof buf, 0)) > 0) s.in.append(buf, static_cast<std::size_t>(n));
        std::size_t prompt = s.in.find("\r\n>");
        if (prompt != std::string::npos) {
          if (!s.ready) {
            s.ready = true;
            s.next = now + std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 4000)(rng));
          } else if (s.waiting) {
            latencies.push_back(std::chrono::duration<double, std::milli>(now - s.sent).count());
            s.waiting = false;
          }
          s.in.erase(0, prompt + 3);
        }
        if (s.waiting && now - s.sent > std::chrono::seconds(30)) {
          ++lost;
          s.waiting = false;
        }
        all_ready &= s.ready;
        any_waiting |= s.waiting;
      }
      // The window opens once the server has taken every connect.
      if (!measuring && all_ready &&
          rig.server->Count(") CONNECTED to ") - connects0 == static_cast<int>(st.size())) {
        measuring = true;
        measure_start = Clock::now();
        cpu0 = rig.server->CpuSeconds();
      }
      if (measuring && Since(measure_start) < window) {
        for (std::size_t i = 0; i < st.size(); ++i) {
          Station& s = st[i];
          if (s.waiting || now < s.next) continue;
          std::string line = "/1,NAME" + std::to_string((i * 7 + sent) % 50) + "\r";
          if (::send(s.fd, line.data(), line.size(), MSG_NOSIGNAL) < 0) throw std::runtime_error("send");
          s.sent = now;
          s.waiting = true;
          s.next = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(period));
          ++sent;
        }
      } else if (measuring && !any_waiting) {
        break;
      }
      if (!measuring && Since(start) > 60) throw std::runtime_error("stations were not all greeted");
    }
    double elapsed = Since(measure_start);
    double cpu = rig.server->CpuSeconds() - cpu0;
    for (auto& s : st) ::close(s.fd);
    std::sort(latencies.begin(), latencies.end());
    auto pct = [&](double p) {
      if (latencies.empty()) return 0.0;
      return latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(p * latencies.size()))];
    };
    state.SetIterationTime(elapsed);
    state.counters["searches"] = sent;
    state.counters["replies"] = static_cast<double>(latencies.size());
    state.counters["lost"] = lost;
    state.counters["p50_ms"] = pct(0.50);
    state.counters["p99_ms"] = pct(0.99);
    state.counters["max_ms"] = latencies.empty() ? 0 : latencies.back();
    state.counters["server_cpu_pct"] = 100.0 * cpu / elapsed;
    state.counters["recoveries"] = rig.server->Count("TNC recover: ") - recoveries0;
    if (const char* log = std::getenv("VORN_BENCH_LOG")) std::ofstream(log) << rig.server->Output();
    if (lost > 0) state.SkipWithError("replies lost");
  }
}

BENCHMARK(IdleServer)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(ConnectBurst)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(StationsSearching)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
