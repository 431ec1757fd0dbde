// Network users beside radio users: the real server (vorndata --batch) with
// two DED interfaces of ten channels, each on its own tncsim, and two telnet
// listeners of ten channels (the four interfaces the server has), every
// channel taken: twenty radio users as TCP clients of the emulators, twenty
// network users as telnet clients of the listeners.
//
//   MixedSearching/period_ms:P   every user sends a search every P ms (the
//                                first at a random moment of the first
//                                period): every reply must arrive; latency
//                                from the line sent to the prompt received
//                                (p50, p99, max) for each kind of user, and
//                                the server's CPU use
//
// With P = 2000 the twenty and twenty make the load of forty and forty
// searching every 4 s.  Runs once per period; the time shown is the
// measuring window.  Run it with bench/network.sh.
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

void SendAll(int fd, const std::string& s) {
  if (::send(fd, s.data(), s.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(s.size()))
    throw std::runtime_error("send");
}

constexpr int kPerInterface = 10;

// Two emulators, the server with two DED interfaces and two listeners.
struct Rig {
  Rig() {
    const std::string bin = VORN_BINARY_DIR;
    dir = std::filesystem::temp_directory_path() / ("vorn-network-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string config;
    for (int i = 0; i < 2; ++i) {
      sims.push_back(std::make_unique<Child>(
          std::vector<std::string>{bin + "/tncsim", "--call", "Q0TN" + std::string(1, 'A' + i)}, "/"));
      std::string device = sims.back()->WaitLine("tncsim: device ", 10);
      std::string stations = sims.back()->WaitLine("tncsim: stations ", 10);
      radio_ports.push_back(std::atoi(stations.substr(stations.rfind(':') + 1).c_str()));
      config += "SERIALPORT " + std::to_string(i + 1) + " " + device + "\n";
      config += "ATTACH RADIO" + std::to_string(i + 1) + " TYPE=DED BAUD=9600 PORT=" + std::to_string(i + 1) +
                " USERS=10\n";
    }
    config += "ATTACH NET1 TYPE=TELNET LISTEN=0 USERS=10\nATTACH NET2 TYPE=TELNET LISTEN=0 USERS=10\n";
    std::ofstream(dir / "VORNDATA.CFG") << config;
    server = std::make_unique<Child>(std::vector<std::string>{bin + "/vorndata", "--batch"}, dir.string());
    // Brought up in their order: the two TNCs, then the two listeners.
    for (int i = 0; i < 2; ++i) server->WaitLine("VORN/Data callsign for this port is now Q0TN", 60);
    for (int i = 0; i < 2; ++i) {
      std::string where = server->WaitLine("Telnet: listening on 127.0.0.1:", 60);
      telnet_ports.push_back(std::atoi(where.c_str()));
    }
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
  std::vector<int> radio_ports, telnet_ports;
  std::unique_ptr<Child> server;
};

struct User {
  bool net = false;
  std::string call;
  int fd = -1;
  std::string in;
  bool asked_call = false;  // a network user: the call sign given
  bool ready = false;       // greeted, first prompt seen
  bool waiting = false;     // a search is out
  Clock::time_point sent{};
  Clock::time_point next{};
};

double Pct(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void MixedSearching(benchmark::State& state) {
  const double period = static_cast<double>(state.range(0)) / 1000.0;
  const double window = 60.0;
  for (auto _ : state) {
    Rig rig;
    std::vector<User> users;
    for (int k = 0; k < 4; ++k)
      for (int c = 0; c < kPerInterface; ++c) {
        User u;
        u.net = k >= 2;
        u.call = std::string(u.net ? "Q3N" : "Q2R") + static_cast<char>('A' + k) + static_cast<char>('A' + c);
        u.fd = Connect(u.net ? rig.telnet_ports[k - 2] : rig.radio_ports[k]);
        if (!u.net) SendAll(u.fd, u.call + "\r");
        users.push_back(u);
      }
    std::vector<double> lat[2];
    int sent = 0, lost = 0;
    std::mt19937 rng(42);
    const int connects0 = rig.server->Count(") CONNECTED to ");
    auto start = Clock::now();
    double cpu0 = 0;
    bool measuring = false;
    Clock::time_point measure_start;
    for (;;) {
      std::vector<pollfd> fds;
      for (auto& u : users) fds.push_back({u.fd, POLLIN, 0});
      ::poll(fds.data(), fds.size(), 20);
      rig.server->Drain(0);
      auto now = Clock::now();
      bool all_ready = true, any_waiting = false;
      for (auto& u : users) {
        char buf[8192];
        ssize_t n;
        while ((n = ::recv(u.fd, buf, sizeof buf, 0)) > 0) u.in.append(buf, static_cast<std::size_t>(n));
        if (u.net && !u.asked_call && u.in.find("Call sign: ") != std::string::npos) {
          SendAll(u.fd, u.call + "\r\n");
          u.asked_call = true;
          u.in.clear();
        }
        std::size_t prompt = u.in.find("\r\n>");
        if (prompt != std::string::npos) {
          if (!u.ready) {
            u.ready = true;
            u.next = now + std::chrono::milliseconds(
                               std::uniform_int_distribution<int>(0, static_cast<int>(period * 1000))(rng));
          } else if (u.waiting) {
            lat[u.net].push_back(std::chrono::duration<double, std::milli>(now - u.sent).count());
            u.waiting = false;
          }
          u.in.erase(0, prompt + 3);
        }
        if (u.waiting && now - u.sent > std::chrono::seconds(30)) {
          ++lost;
          u.waiting = false;
        }
        all_ready &= u.ready;
        any_waiting |= u.waiting;
      }
      if (!measuring && all_ready &&
          rig.server->Count(") CONNECTED to ") - connects0 == static_cast<int>(users.size())) {
        measuring = true;
        measure_start = Clock::now();
        cpu0 = rig.server->CpuSeconds();
      }
      if (measuring && Since(measure_start) < window) {
        for (std::size_t i = 0; i < users.size(); ++i) {
          User& u = users[i];
          if (u.waiting || now < u.next) continue;
          SendAll(u.fd, "/1,NAME" + std::to_string((i * 7 + static_cast<std::size_t>(sent)) % 50) +
                            (u.net ? "\r\n" : "\r"));
          u.sent = now;
          u.waiting = true;
          u.next = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(period));
          ++sent;
        }
      } else if (measuring && !any_waiting) {
        break;
      }
      if (!measuring && Since(start) > 60) throw std::runtime_error("users were not all greeted");
    }
    const double elapsed = Since(measure_start);
    const double cpu = rig.server->CpuSeconds() - cpu0;
    for (auto& u : users) ::close(u.fd);
    state.SetIterationTime(elapsed);
    state.counters["searches"] = sent;
    state.counters["replies"] = static_cast<double>(lat[0].size() + lat[1].size());
    state.counters["lost"] = lost;
    state.counters["radio_p50_ms"] = Pct(lat[0], 0.50);
    state.counters["radio_p99_ms"] = Pct(lat[0], 0.99);
    state.counters["radio_max_ms"] = lat[0].empty() ? 0 : lat[0].back();
    state.counters["net_p50_ms"] = Pct(lat[1], 0.50);
    state.counters["net_p99_ms"] = Pct(lat[1], 0.99);
    state.counters["net_max_ms"] = lat[1].empty() ? 0 : lat[1].back();
    state.counters["server_cpu_pct"] = 100.0 * cpu / elapsed;
    state.counters["recoveries"] = rig.server->Count("TNC recover: ");
    if (const char* log = std::getenv("VORN_BENCH_LOG")) std::ofstream(log) << rig.server->Output();
    if (lost > 0) state.SkipWithError("replies lost");
  }
}

BENCHMARK(MixedSearching)
    ->ArgName("period_ms")
    ->Arg(4000)
    ->Arg(2000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
