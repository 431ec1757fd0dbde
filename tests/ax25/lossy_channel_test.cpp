// Two stations over an air that loses, duplicates and delays frames (in
// order, as one radio channel does), on a virtual clock: a station calls
// the server, both send a byte stream, the caller hangs up.  The streams
// must arrive exactly, in order, once, and the link must end cleanly on
// both sides.  Each run prints its seed; VORN_SEED=n runs that seed alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "ax25/station.h"

namespace vorn::ax25 {
namespace {

Callsign Call(const char* text) {
  Callsign c;
  Callsign::Parse(text, &c);
  return c;
}

// The channel: each frame is lost, or arrives after its time on the air at
// 1200 baud plus a random delay, behind the frames sent before it; some
// arrive twice.
class Air {
 public:
  Air(uint64_t seed, double loss, double dup) : rng_(seed), loss_(loss), dup_(dup) {}

  void Send(int to, std::string bytes, Millis now) {
    ++sent;
    if (Chance(loss_)) {
      ++lost;
      return;
    }
    const Millis air = static_cast<Millis>((bytes.size() + 20) * 8000 / 1200);
    const Millis delay = std::uniform_int_distribution<Millis>(0, 400)(rng_);
    Millis at = std::max(now + delay, last_[to]) + air;
    last_[to] = at;
    if (Chance(dup_)) {
      ++duplicated;
      q_[to].push_back({at, bytes});
      at += air;
      last_[to] = at;
    }
    q_[to].push_back({at, std::move(bytes)});
  }
  Millis Next() const {
    Millis t = kNever;
    for (const auto& q : q_)
      if (!q.empty()) t = std::min(t, q.front().at);
    return t;
  }
  // The frames due at `now` for station `to`.
  std::vector<std::string> Due(int to, Millis now) {
    std::vector<std::string> r;
    while (!q_[to].empty() && q_[to].front().at <= now) {
      r.push_back(std::move(q_[to].front().bytes));
      q_[to].pop_front();
    }
    return r;
  }

  long sent = 0, lost = 0, duplicated = 0;

 private:
  bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
  struct InFlight {
    Millis at;
    std::string bytes;
  };
  std::mt19937_64 rng_;
  double loss_, dup_;
  std::deque<InFlight> q_[2];
  Millis last_[2] = {0, 0};
};

class Side : public StationHost {
 public:
  Side(Air& air, int other, const Millis& now) : air_(air), other_(other), now_(now) {}
  void Transmit(std::string_view bytes) override { air_.Send(other_, std::string(bytes), now_); }
  void LinkUp(int id, const Callsign&, const Callsign&) override {
    link = id;
    ++ups;
  }
  void LinkData(int, std::string_view bytes) override { received.append(bytes); }
  void LinkDown(int, DownReason r) override {
    down = true;
    reason = r;
    ++downs;
  }
  void Log(std::string_view line) override { log.emplace_back(line); }

  int link = -1;
  int ups = 0, downs = 0;
  bool down = false;
  DownReason reason = DownReason::Released;
  std::string received;
  std::vector<std::string> log;

 private:
  Air& air_;
  int other_;
  const Millis& now_;
};

std::string RandomBytes(std::mt19937_64& rng, std::size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

struct Case {
  int loss_percent;
  bool v22;
  uint64_t seed;
};

class LossyChannel : public ::testing::TestWithParam<Case> {};

TEST_P(LossyChannel, StreamsArriveExactlyOnceAndTheLinkEndsCleanly) {
  const Case c = GetParam();
  std::printf("seed %llu, loss %d%%, %s\n", static_cast<unsigned long long>(c.seed), c.loss_percent,
              c.v22 ? "v2.2" : "v2.0");
  Air air(c.seed, c.loss_percent / 100.0, 0.05);
  std::mt19937_64 data_rng(c.seed * 7919);
  const std::string to_server = RandomBytes(data_rng, 6000);
  const std::string to_caller = RandomBytes(data_rng, 20000);

  Millis now = 0;
  Side caller(air, 1, now), server(air, 0, now);
  StationConfig cc, sc;
  cc.calls = {Call("N0AAA")};
  sc.calls = {Call("VORN-1")};
  for (StationConfig* x : {&cc, &sc}) {
    x->params.v22 = c.v22;
    // A channel that loses three frames in ten needs more tries than the
    // usual ten before a link is given up.
    if (c.loss_percent >= 30) x->params.n2 = 20;
  }
  Station a(caller, cc), b(server, sc);
  caller.link = a.Connect(Call("VORN-1"), Call("N0AAA"), {}, now);
  ASSERT_GT(caller.link, 0);

  std::size_t fed_a = 0, fed_b = 0;
  bool hung_up = false;
  auto feed = [&](Station& st, Side& side, const std::string& data, std::size_t& fed) {
    if (side.link < 0 || side.down) return;
    while (fed < data.size()) {
      std::size_t n = std::min({data.size() - fed, st.Room(side.link), std::size_t{700}});
      if (n == 0 || !st.Send(side.link, std::string_view(data).substr(fed, n), now)) break;
      fed += n;
    }
  };
  long steps = 0;
  for (; steps < 1000000 && !(caller.down && server.down); ++steps) {
    feed(a, caller, to_server, fed_a);
    if (server.ups > 0) feed(b, server, to_caller, fed_b);
    if (!hung_up && fed_a == to_server.size() && caller.received.size() == to_caller.size()) {
      a.Disconnect(caller.link, now);
      hung_up = true;
    }
    const Millis next = std::min({air.Next(), a.NextDeadline(), b.NextDeadline()});
    if (next == kNever) break;
    now = std::max(now, next);
    for (std::string& f : air.Due(0, now)) a.Receive(f, now);
    for (std::string& f : air.Due(1, now)) b.Receive(f, now);
    a.Tick(now);
    b.Tick(now);
  }
  std::printf("  %ld frames, %ld lost, %ld duplicated; done after %lld s of air time\n", air.sent, air.lost,
              air.duplicated, static_cast<long long>(now / 1000));
  for (const std::string& l : caller.log) std::printf("  caller: %s\n", l.c_str());
  for (const std::string& l : server.log) std::printf("  server: %s\n", l.c_str());

  EXPECT_TRUE(server.received == to_server)
      << "server got " << server.received.size() << " of " << to_server.size() << " bytes, or not in order";
  EXPECT_TRUE(caller.received == to_caller)
      << "caller got " << caller.received.size() << " of " << to_caller.size() << " bytes, or not in order";
  EXPECT_TRUE(hung_up);
  EXPECT_EQ(caller.ups, 1);
  EXPECT_EQ(server.ups, 1);
  EXPECT_EQ(caller.downs, 1);
  EXPECT_EQ(server.downs, 1);
  EXPECT_EQ(caller.reason, DownReason::Released);
  // The server's side ends on the caller's DISC, or, when every DISC was
  // lost while the server polled, on the DM the releasing caller answers.
  EXPECT_TRUE(server.reason == DownReason::PeerReleased || server.reason == DownReason::PeerGone)
      << DownReasonName(server.reason);
  EXPECT_EQ(a.LinkCount(), 0);
  EXPECT_EQ(b.LinkCount(), 0);
  EXPECT_EQ(a.NextDeadline(), kNever);
  EXPECT_EQ(b.NextDeadline(), kNever);
}

std::vector<Case> Cases() {
  if (const char* s = std::getenv("VORN_SEED")) {
    uint64_t seed = std::strtoull(s, nullptr, 10);
    return {{0, true, seed}, {10, true, seed}, {30, true, seed}, {10, false, seed}, {30, false, seed}};
  }
  std::vector<Case> r;
  for (uint64_t seed = 1; seed <= 4; ++seed)
    for (Case c :
         {Case{0, true, 0}, Case{10, true, 0}, Case{30, true, 0}, Case{10, false, 0}, Case{30, false, 0}}) {
      c.seed = seed;
      r.push_back(c);
    }
  return r;
}

INSTANTIATE_TEST_SUITE_P(Seeds, LossyChannel, ::testing::ValuesIn(Cases()), [](const auto& p) {
  return "loss" + std::to_string(p.param.loss_percent) + (p.param.v22 ? "_v22" : "_v20") + "_seed" +
         std::to_string(p.param.seed);
});

}  // namespace
}  // namespace vorn::ax25
