#!/usr/bin/env bash
# Runs the benchmark of network users beside radio users (the server, two
# TNC emulators, forty clients) in a Release build.  Takes about three
# minutes.
#   bench/network.sh [benchmark options...]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVORN_BENCH=ON -DVORN_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target network_bench vorndata tncsim
./build-bench/network_bench "$@"
