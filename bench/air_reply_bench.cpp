// A 2 KB reply at 1200 baud on the radio lab's air (two real soundcard
// modems, default channel timing): through the server's own AX.25 link
// layer on modem A's KISS port, and through the modem's own link layer on
// its AGW port.  The user is an AGW client of modem B in both; it connects
// once.  Each iteration takes the time from the moment the server hands
// the reply to its TNC until the user has every byte, then lets the
// channel fall quiet for 5 s.
//
//   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVORN_BENCH=ON -DVORN_TESTS=OFF
//   cmake --build build-bench --target air_reply_bench vorn_air
//   ./build-bench/air_reply_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "links/agw.h"
#include "links/hostmode.h"
#include "links/kiss_side.h"
#include "platform/fake.h"
#include "support/agw_station.h"
#include "support/radio_lab.h"

namespace vorn {
namespace {

constexpr std::size_t kReplyBytes = 2048;

std::string Reply() {
  std::string r;
  for (int i = 1; r.size() < kReplyBytes - 14; ++i)
    r += "Entry " + std::to_string(i) + ": SMITH, JOHN, 1 MAIN ST\r";
  r.resize(kReplyBytes - 14, '.');
  return r + "End of search\r";
}

// One lab for the run: the modems' defaults (TXDELAY 30, TXTAIL 10,
// PERSIST 63, SLOTTIME 10).
radio::RadioLab& Lab() {
  static radio::RadioLab* lab = [] {
    radio::LabOptions o;
    o.fast = false;
    o.max_seconds = 3600;
    return new radio::RadioLab(o);
  }();
  return *lab;
}

void Run(benchmark::State& state, bool kiss) {
  radio::RadioLab& lab = Lab();
  if (!lab.ready()) {
    state.SkipWithError(lab.error().c_str());
    return;
  }
  FakePlatform fake;
  fake.poller.real_wait_ms = 5;
  InprocTnc tnc(4, "Q0SRV");
  Text r;
  tnc.Transact(0, KindCommand, "U1 Welcome", r);
  std::unique_ptr<RadioSide> side;
  std::function<bool()> ready;
  if (kiss) {
    KissSettings s;
    s.name = "AIR";
    s.call = "Q0SRV";
    s.tcp_port = lab.kiss_port(0);
    auto k = std::make_unique<KissSide>(tnc, s);
    ready = [p = k.get()] { return p->ready(); };
    side = std::move(k);
  } else {
    AgwSettings s;
    s.name = "AIR";
    s.call = "Q0SRV";
    s.tcp_port = lab.agw_port(0);
    auto a = std::make_unique<AgwClient>(tnc, s);
    ready = [p = a.get()] { return p->registered(); };
    side = std::move(a);
  }
  auto pass = [&] {
    side->Service();
    const int64_t now = fake.poller.NowUs();
    int64_t until = now + 5'000;
    const int64_t due = side->NextDueUs();
    if (due >= 0) until = std::min(until, std::max(due, now));
    fake.poller.WaitUntil(until);
  };
  std::string err;
  if (!side->Start(&err)) {
    state.SkipWithError(err.c_str());
    return;
  }
  radio::AgwStation user(lab.agw_port(1), "N0BBB", "user");
  if (!user.Open() || !user.Await(ready, 20000, pass)) {
    state.SkipWithError("no modem");
    return;
  }
  if (!user.Connect("Q0SRV", 60000, pass) || !user.WaitFor("Welcome", 60000, pass)) {
    state.SkipWithError(("no connect\n" + user.Transcript()).c_str());
    return;
  }
  const std::string reply = Reply();
  double fastest = 1e9, slowest = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < reply.size(); at += 128) {
      Text t;
      tnc.Transact(1, KindInfo, reply.substr(at, 128), t);
    }
    if (!user.WaitFor("End of search\r", 180000, pass)) {
      state.SkipWithError(("reply not received\n" + user.Transcript()).c_str());
      return;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(s);
    fastest = std::min(fastest, s);
    slowest = std::max(slowest, s);
    if (user.received().find(reply) == std::string::npos) state.SkipWithError("reply damaged");
    // Let both link layers settle (the last acknowledgements) before the next reply.
    const int64_t settle = fake.poller.NowUs() + 5'000'000;
    while (fake.poller.NowUs() < settle) pass();
  }
  state.counters["fastest_s"] = fastest;
  state.counters["slowest_s"] = slowest;
  user.Disconnect(60000, pass);
  side->Stop();
}

void BM_Reply2k_OwnLinkLayer_Kiss(benchmark::State& state) { Run(state, true); }
void BM_Reply2k_ModemLinkLayer_Agw(benchmark::State& state) { Run(state, false); }

BENCHMARK(BM_Reply2k_OwnLinkLayer_Kiss)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK(BM_Reply2k_ModemLinkLayer_Agw)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vorn

BENCHMARK_MAIN();
