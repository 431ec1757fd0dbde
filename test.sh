#!/usr/bin/env bash
# Builds VORN/Data with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test through ctest.  Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/ensure_packages.sh
ensure_packages cmake make g++ pkg-config libncurses-dev libsodium-dev libgtest-dev libgmock-dev python3 clang-format telnet direwolf libmicrohttpd-dev chromium

scripts/format_check.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_SANITIZE=ON -DVORN_TESTS=ON -DVORN_WERROR=ON
cmake --build build-test -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir build-test --output-on-failure -j "$jobs" "$@"
