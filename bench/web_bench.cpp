// Web view benchmark: what browsers cost the radio side.  The real server
// (vorndata --batch) with four DED interfaces of ten channels, each on its
// own tncsim, a database of 100,000 entries, and 40 stations searching as
// in polling_bench; once without web traffic, once beside ten browsers.
//
//   StationsQuiet        40 stations, a search each every 4 s: latency from
//                        the line sent to the prompt received (p50, p99, max)
//   StationsWithBrowsers the same, while ten browsers each ask for a page a
//                        second (dashboard, entries, a search, a summary, an
//                        entry, in turn) and one more downloads the full CSV
//                        of 100,000 entries again and again; also the
//                        browsers' own latencies and the CSV's rate
//
// Every station reply must arrive (a lost one fails the run); the figure
// to watch is p99_ratio = p99 with browsers / p99 without (goal: <= 1.5).
// WINDOW=seconds sets the length of each measuring window (default 60).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_rig.h"
#include "core/globals.h"
#include "entries/database.h"
#include "entries/entry_input.h"
#include "platform/fake.h"
#include "store/index.h"

namespace {

using bench::Child;
using bench::Clock;
using bench::Connect;
using bench::Since;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

constexpr int kEntries = 100'000;

double Window() {
  const char* w = std::getenv("WINDOW");
  return w ? std::atof(w) : 60.0;
}

// One HTTP GET with a blocking socket: the bytes of the answer (head and
// body); empty when it took longer than 60 s.
std::string HttpGet(int port, const std::string& path) {
  const int fd = Connect(port, false);
  const std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) < 0) {
    ::close(fd);
    return "";
  }
  std::string got;
  char buf[65536];
  const auto start = Clock::now();
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) < 0 || Since(start) > 60) {
      got.clear();
      break;
    }
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) break;
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return got;
}

// The database the server opens: 100,000 entries made with the store
// itself (typing them at the console would take an hour of syncs).
void MakeDatabase(const std::filesystem::path& dir) {
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  {
    vorn::FakePlatform platform;
    vorn::ApplyDefaults();
    vorn::InitStore(20000);
    vorn::OpenDatabase();
    std::mt19937 rng(7);
    const char* shelters[] = {"HIGH SCHOOL", "FIRE HALL", "CHURCH ST", "COMMUNITY CTR", "LIBRARY", "ARENA"};
    vorn::Importing = true;
    for (int i = 0; i < kEntries; ++i) {
      vorn::EntryRec e;
      e.Field1 = "NAME" + std::to_string(i % 5000);
      e.Field2 = "FIRST" + std::to_string(rng() % 300);
      e.Field3 = shelters[rng() % 6];
      e.Field4 = (rng() % 10) ? "OK" : "NEEDS CARE";
      e.Message =
          "<Q" + std::to_string(1 + i % 9) + "ABC-0> ARRIVED, \"FAMILY\" OF " + std::to_string(1 + i % 6);
      e.Day = std::to_string(1 + i % 28);
      e.Time = "1" + std::to_string(100 + i % 60).substr(1) + "0";
      vorn::StoreEntry(e);
    }
    vorn::Importing = false;
    vorn::CloseDatabase();
    vorn::RemoveOpenMarker();
  }
  std::filesystem::current_path(cwd);
}

constexpr int kInterfaces = 4;

// Four emulators and the server with the database of MakeDatabase and the
// web view, started once.
struct WebRig {
  WebRig()
      : rig([] {
          bench::RigOptions o;
          o.name = "web";
          o.tncs = kInterfaces;
          o.head = "PAGECACHE 4000\nWEB 0\n";
          o.start_seconds = 120;
          o.prepare = MakeDatabase;
          return o;
        }()),
        web_port(std::atoi(rig.server->WaitLine("Web view at http://127.0.0.1:", 30).c_str())) {}
  bench::Rig rig;
  int web_port;
};

WebRig& TheRig() {
  static WebRig rig;
  return rig;
}

struct Station {
  int fd = -1;
  std::string in;
  bool ready = false;
  bool waiting = false;
  Clock::time_point sent{};
  Clock::time_point next{};
};

struct StationFigures {
  int sent = 0, lost = 0;
  std::vector<double> latencies;
  double elapsed = 0, cpu = 0;
  double Pct(double p) const {
    if (latencies.empty()) return 0.0;
    return latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(p * latencies.size()))];
  }
};

// 40 stations connect, search every 4 s for the window, hang up.
StationFigures RunStations(bench::Rig& rig, int round) {
  const int per_interface = 10;
  const double period = 4.0;
  StationFigures f;
  std::vector<Station> st(kInterfaces * per_interface);
  std::mt19937 rng(42);
  const int connects0 = rig.server->Count(") CONNECTED to ");
  const int gone0 = rig.server->Count(") DISCONNECTED fm ");
  for (std::size_t i = 0; i < st.size(); ++i) {
    st[i].fd = Connect(rig.ports[i / per_interface]);
    char call[8] = {'Q',
                    static_cast<char>('1' + i % 9),
                    static_cast<char>('R' + round),
                    static_cast<char>('A' + i % 26),
                    static_cast<char>('A' + (i / 26) % 26),
                    '\r',
                    0,
                    0};
    if (::send(st[i].fd, call, 6, MSG_NOSIGNAL) < 0) throw std::runtime_error("send");
  }
  auto start = Clock::now();
  bool measuring = false;
  Clock::time_point measure_start;
  double cpu0 = 0;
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
          f.latencies.push_back(Ms(now - s.sent));
          s.waiting = false;
        }
        s.in.erase(0, prompt + 3);
      }
      if (s.waiting && now - s.sent > std::chrono::seconds(30)) {
        ++f.lost;
        s.waiting = false;
      }
      all_ready &= s.ready;
      any_waiting |= s.waiting;
    }
    if (!measuring && all_ready &&
        rig.server->Count(") CONNECTED to ") - connects0 == static_cast<int>(st.size())) {
      measuring = true;
      measure_start = Clock::now();
      cpu0 = rig.server->CpuSeconds();
    }
    if (measuring && Since(measure_start) < Window()) {
      for (std::size_t i = 0; i < st.size(); ++i) {
        Station& s = st[i];
        if (s.waiting || now < s.next) continue;
        std::string line = "/1,NAME" + std::to_string((i * 7 + f.sent) % 5000) + "\r";
        if (::send(s.fd, line.data(), line.size(), MSG_NOSIGNAL) < 0) throw std::runtime_error("send");
        s.sent = now;
        s.waiting = true;
        s.next = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(period));
        ++f.sent;
      }
    } else if (measuring && !any_waiting) {
      break;
    }
    if (!measuring && Since(start) > 120) throw std::runtime_error("stations were not all greeted");
  }
  f.elapsed = Since(measure_start);
  f.cpu = rig.server->CpuSeconds() - cpu0;
  for (auto& s : st) ::close(s.fd);
  auto t = Clock::now();
  while (rig.server->Count(") DISCONNECTED fm ") - gone0 < static_cast<int>(st.size()) && Since(t) < 60)
    rig.server->Drain(100);
  std::sort(f.latencies.begin(), f.latencies.end());
  return f;
}

void Report(benchmark::State& state, const StationFigures& f) {
  state.SetIterationTime(f.elapsed);
  state.counters["searches"] = f.sent;
  state.counters["replies"] = static_cast<double>(f.latencies.size());
  state.counters["lost"] = f.lost;
  state.counters["p50_ms"] = f.Pct(0.50);
  state.counters["p99_ms"] = f.Pct(0.99);
  state.counters["max_ms"] = f.latencies.empty() ? 0 : f.latencies.back();
  state.counters["server_cpu_pct"] = 100.0 * f.cpu / f.elapsed;
  if (f.lost > 0) state.SkipWithError("replies lost");
}

double g_quiet_p99 = 0;

void StationsQuiet(benchmark::State& state) {
  WebRig& web = TheRig();
  bench::Rig& rig = web.rig;
  for (auto _ : state) {
    const StationFigures f = RunStations(rig, 0);
    g_quiet_p99 = f.Pct(0.99);
    Report(state, f);
  }
}

void StationsWithBrowsers(benchmark::State& state) {
  WebRig& web = TheRig();
  bench::Rig& rig = web.rig;
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::mutex m;
    std::vector<double> page_ms;
    int page_errors = 0;
    // Ten browsers: a request each per second, spread over the second.
    std::thread browsers([&] {
      const std::string pages[] = {"/", "/entries", "/search?f=1&v=NAME", "/summary?f=3&sort=count",
                                   "/entry?n="};
      std::mt19937 rng(9);
      auto next = Clock::now();
      for (int i = 0; !stop; ++i) {
        std::string path = pages[i % 5];
        if (i % 5 == 2) path += std::to_string(rng() % 5000);
        if (i % 5 == 4) path += std::to_string(1 + rng() % kEntries);
        const auto t = Clock::now();
        const std::string got = HttpGet(web.web_port, path);
        const double ms = Ms(Clock::now() - t);
        {
          std::lock_guard<std::mutex> lock(m);
          page_ms.push_back(ms);
          if (got.compare(0, 12, "HTTP/1.1 200") != 0) ++page_errors;
        }
        next += std::chrono::milliseconds(100);
        std::this_thread::sleep_until(next);
      }
    });
    std::atomic<int> exports{0};
    std::atomic<long> export_bytes{0};
    std::atomic<int> export_errors{0};
    std::vector<double> export_s;
    std::thread csv([&] {
      while (!stop) {
        const auto t = Clock::now();
        const std::string got = HttpGet(web.web_port, "/csv");
        if (stop) break;
        // The header row and a row per entry: 100,001 CRLF line ends.
        long rows = 0;
        for (std::size_t at = got.find("\r\n\r\n"); (at = got.find("\r\n", at + 1)) != std::string::npos;)
          ++rows;
        if (got.find("Record,Day,Time") == std::string::npos || rows < kEntries) ++export_errors;
        export_s.push_back(Since(t));
        export_bytes += static_cast<long>(got.size());
        ++exports;
      }
    });
    const StationFigures f = RunStations(rig, 1);
    stop = true;
    browsers.join();
    csv.join();
    Report(state, f);
    std::sort(page_ms.begin(), page_ms.end());
    auto pct = [&](double p) {
      return page_ms.empty()
                 ? 0.0
                 : page_ms[std::min(page_ms.size() - 1, static_cast<std::size_t>(p * page_ms.size()))];
    };
    state.counters["p99_ratio"] = g_quiet_p99 > 0 ? f.Pct(0.99) / g_quiet_p99 : 0;
    state.counters["pages"] = static_cast<double>(page_ms.size());
    state.counters["page_errors"] = page_errors;
    state.counters["page_p50_ms"] = pct(0.50);
    state.counters["page_p99_ms"] = pct(0.99);
    state.counters["csv_exports"] = exports.load();
    state.counters["csv_errors"] = export_errors.load();
    state.counters["csv_s"] = export_s.empty() ? 0 : export_s.front();
    state.counters["csv_MBps"] =
        f.elapsed > 0 ? static_cast<double>(export_bytes.load()) / 1e6 / f.elapsed : 0;
  }
}

BENCHMARK(StationsQuiet)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(StationsWithBrowsers)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
