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
#include <thread>
#include <vector>

#include "bench_rig.h"

namespace {

using bench::Child;
using bench::Clock;
using bench::Connect;
using bench::Since;

constexpr int kInterfaces = 4;

// Four emulators and the server, started once for the three benchmarks,
// with something to find: entries typed at the console.
bench::Rig& TheRig() {
  static bench::Rig rig([] {
    bench::RigOptions o;
    o.name = "polling";
    o.tncs = kInterfaces;
    return o;
  }());
  static const bool typed = (rig.TypeEntries(200), true);
  (void)typed;
  return rig;
}

void IdleServer(benchmark::State& state) {
  bench::Rig& rig = TheRig();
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
  bench::Rig& rig = TheRig();
  const int per_interface = 10;
  for (auto _ : state) {
    const int connects0 = rig.server->Count(") CONNECTED to ");
    const int gone0 = rig.server->Count(") DISCONNECTED fm ");
    const int recoveries0 = rig.server->Count("TNC recover: ");
    std::vector<Station> st(kInterfaces * per_interface);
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
  bench::Rig& rig = TheRig();
  const int per_interface = 10;
  const double window = 60.0;
  const double period = 4.0;  // seconds between two searches of a station
  for (auto _ : state) {
    std::vector<Station> st(kInterfaces * per_interface);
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
