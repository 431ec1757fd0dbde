#!/usr/bin/env bash
# Runs the soak test by hand: forty stations against the server with four
# emulated TNCs for SECONDS of traffic (default 600, at most 600), built
# without sanitizers in build-soak/ so that the memory figures are the
# server's own.  ./test.sh runs the same test for 40 s with sanitizers.
#
#   scripts/soak.sh [SECONDS] [SEED]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure_packages.sh
ensure_packages cmake make g++ pkg-config libncurses-dev libgtest-dev libgmock-dev

seconds=${1:-600}
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build-soak -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_SANITIZE=OFF -DVORN_TESTS=ON >/dev/null
cmake --build build-soak -j "$jobs" --target soak_tests vorndata tncsim
export VORN_SOAK_SECONDS=$seconds
if [ $# -ge 2 ]; then
  export VORN_SOAK_SEED=$2
fi
exec build-soak/soak_tests
