#!/usr/bin/env bash
# Runs the polling benchmark (server and TNC emulators as processes) in a
# Release build.  Takes about a minute and a half.
#   bench/polling.sh [benchmark options...]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVORN_BENCH=ON -DVORN_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target polling_bench vorndata tncsim
./build-bench/polling_bench "$@"
