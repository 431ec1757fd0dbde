#!/usr/bin/env bash
# Generates the benchmark data (once) and runs the store benchmark against
# SQLite in a Release build.
#   bench/run.sh [benchmark options...]     e.g. --benchmark_filter=100k
# GEN names the generator (default ../shared/bench/gen_entries.py from the
# repository root); DATA the folder for its files (default build-bench/data).
set -euo pipefail
cd "$(dirname "$0")/.."
GEN=${GEN:-../shared/bench/gen_entries.py}
DATA=${DATA:-build-bench/data}
mkdir -p "$DATA"
for n in 100k:100000 1m:1000000; do
  name=${n%%:*}
  count=${n##*:}
  if [ ! -s "$DATA/entries-$name.txt" ]; then
    python3 "$GEN" -n "$count" --queries "$DATA/queries-$name.txt" -o "$DATA/entries-$name.txt"
  fi
done
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVORN_BENCH=ON -DVORN_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target store_bench
./build-bench/store_bench --data "$DATA" "$@"
