// What a network user's login costs the server's one thread: one check of a
// password against its hash (the work Service does for a password line),
// and the hash that vorndata --passwd makes.
//
//   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVORN_BENCH=ON -DVORN_TESTS=OFF
//   cmake --build build-bench --target login_bench
//   ./build-bench/login_bench
#include <benchmark/benchmark.h>

#include <string>

#include "links/logins.h"

using namespace vorn;

namespace {

void BM_PasswordCheck(benchmark::State& state) {
  const std::string hash = HashPassword("correct horse");
  for (auto _ : state) benchmark::DoNotOptimize(PasswordMatches(hash, "wrong horse"));
}
BENCHMARK(BM_PasswordCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecoyCheck(benchmark::State& state) {
  for (auto _ : state) DecoyPasswordCheck("wrong horse");
}
BENCHMARK(BM_DecoyCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PasswordHash(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(HashPassword("correct horse"));
}
BENCHMARK(BM_PasswordHash)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
