// What durable acknowledgements cost: entries stored through the entry
// path (AddRec and the four AddKey) with and without the sync of the data
// file that now comes before every acknowledgement, and the time the repair
// after an unclean stop takes for a database of a given size.
//
//   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVORN_BENCH=ON -DVORN_TESTS=OFF
//   cmake --build build-bench --target sync_bench
//   ./build-bench/sync_bench [--dir DIR]     (DIR: where the files go, default /tmp)
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/globals.h"
#include "entries/database.h"
#include "entries/entry_input.h"
#include "platform/fake.h"
#include "store/errors.h"
#include "store/index.h"

namespace fs = std::filesystem;
using namespace vorn;

namespace {

std::string g_base = "/tmp";

// A fresh directory for one benchmark, the working directory while it runs.
struct WorkDir {
  explicit WorkDir(const std::string& name) {
    path = fs::path(g_base) / ("vorn-sync-bench-" + name);
    fs::remove_all(path);
    fs::create_directories(path);
    saved = fs::current_path();
    fs::current_path(path);
  }
  ~WorkDir() {
    fs::current_path(saved);
    fs::remove_all(path);
  }
  fs::path path, saved;
};

EntryRec Entry(int64_t i) {
  EntryRec e;
  e.Field1 = "NAME" + std::to_string(i % 5000);
  e.Field2 = "TOWN" + std::to_string(i % 300);
  e.Field3 = "SHELTER" + std::to_string(i % 40);
  e.Field4 = i % 2 ? "OK" : "INJURED";
  e.Time = "1200";
  e.Day = "15";
  e.Message = "<Q1XYZ> ENTRY " + std::to_string(i) + " OF THE SYNC BENCHMARK";
  return e;
}

void OpenFreshSet() {
  ResetStoreErrors();
  InitStore();
  ApplyDefaults();
  OpenDatabase();
  Importing = true;  // StoreEntry without its reply; the sync is the benchmark's own
}

// Entries per second through the entry path; state.range(0) = 1 syncs the
// data file after each entry, as an acknowledged entry is.
void BM_StoreEntry(benchmark::State& state) {
  const bool sync = state.range(0) != 0;
  FakePlatform fake;
  WorkDir dir(sync ? "sync" : "nosync");
  OpenFreshSet();
  int64_t i = 0;
  for (auto _ : state) {
    EntryRec e = Entry(i++);
    StoreEntry(e);
    if (sync) SyncDatabase();
  }
  CloseDatabase();
  Importing = false;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreEntry)->ArgName("sync")->Arg(0)->Arg(1)->MinTime(3.0)->UseRealTime();

// The repair after an unclean stop: free chain and header from the records,
// the four indexes rebuilt, the checker over all five files.
void BM_Repair(benchmark::State& state) {
  FakePlatform fake;
  WorkDir dir("repair" + std::to_string(state.range(0)));
  OpenFreshSet();
  for (int64_t i = 0; i < state.range(0); ++i) {
    EntryRec e = Entry(i);
    StoreEntry(e);
  }
  CloseDatabase();
  Importing = false;
  for (auto _ : state) {
    if (!RepairDatabase()) state.SkipWithError("the repair failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Repair)
    ->ArgName("entries")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--dir") == 0) {
      g_base = argv[i + 1];
      for (int j = i; j + 2 < argc; ++j) argv[j] = argv[j + 2];
      argc -= 2;
      break;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
