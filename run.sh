#!/usr/bin/env bash
# Builds VORN/Data and runs it in ./run (created on first use), so the
# database files never land in the source tree.  Arguments go to the server:
#   ./run.sh                 the console, configuration VORNDATA.CFG if present
#   ./run.sh MY.CFG          another configuration file
#   ./run.sh --batch [cfg]   the batch console (lines on standard input)
set -euo pipefail
cd "$(dirname "$0")"
. scripts/ensure_packages.sh
ensure_packages cmake make g++ pkg-config libncurses-dev libsodium-dev libmicrohttpd-dev

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_TESTS=OFF >/dev/null
cmake --build build -j "$jobs"
mkdir -p run
cd run
exec ../build/vorndata "$@"
