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
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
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

#include "bench_rig.h"

namespace {

using bench::Clock;
using bench::Connect;
using bench::SendAll;
using bench::Since;

constexpr int kPerInterface = 10;

// Two emulators, the server with two DED interfaces and two listeners.
struct NetRig {
  NetRig()
      : rig([] {
          bench::RigOptions o;
          o.name = "network";
          o.tncs = 2;
          o.attach = "RADIO";
          o.tail = "ATTACH NET1 TYPE=TELNET LISTEN=0 USERS=10\nATTACH NET2 TYPE=TELNET LISTEN=0 USERS=10\n";
          return o;
        }()) {
    // Brought up in their order: the two TNCs, then the two listeners.
    for (int i = 0; i < 2; ++i)
      telnet_ports.push_back(std::atoi(rig.server->WaitLine("Telnet: listening on 127.0.0.1:", 60).c_str()));
    rig.TypeEntries(200);
  }
  bench::Rig rig;
  std::vector<int> telnet_ports;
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

void MixedSearching(benchmark::State& state) {
  const double period = static_cast<double>(state.range(0)) / 1000.0;
  const double window = 60.0;
  for (auto _ : state) {
    NetRig net;
    bench::Rig& rig = net.rig;
    std::vector<User> users;
    for (int k = 0; k < 4; ++k)
      for (int c = 0; c < kPerInterface; ++c) {
        User u;
        u.net = k >= 2;
        u.call = std::string(u.net ? "Q3N" : "Q2R") + static_cast<char>('A' + k) + static_cast<char>('A' + c);
        u.fd = Connect(u.net ? net.telnet_ports[k - 2] : rig.ports[k]);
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
    state.counters["radio_p50_ms"] = bench::Percentile(lat[0], 0.50);
    state.counters["radio_p99_ms"] = bench::Percentile(lat[0], 0.99);
    state.counters["radio_max_ms"] = lat[0].empty() ? 0 : lat[0].back();
    state.counters["net_p50_ms"] = bench::Percentile(lat[1], 0.50);
    state.counters["net_p99_ms"] = bench::Percentile(lat[1], 0.99);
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
