#!/usr/bin/env bash
# Runs the benchmark of a long reply over the air (the server, two direwolf
# modems and the air channel) in a Release build.  Needs the direwolf
# package; takes about two minutes.
#   bench/agw.sh [benchmark options...]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVORN_BENCH=ON -DVORN_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target agw_bench vorndata vorn_air
./build-bench/agw_bench "$@"
