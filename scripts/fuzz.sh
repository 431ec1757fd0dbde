#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs one of them.
#
#   scripts/fuzz.sh                       lists the targets
#   scripts/fuzz.sh TARGET [SECONDS] [libFuzzer options...]
#   scripts/fuzz.sh all [SECONDS]         every target in turn
#
# One job at a time (-jobs=1); different targets may run side by side.  The
# seeds in fuzz/corpus/TARGET are read, never written; what the fuzzer learns
# goes to build-fuzz/corpus/TARGET, and a finding to
# build-fuzz/findings/TARGET/ (crash-*, timeout-*, leak-*, oom-*).  A
# finding is reproduced by giving its file to the target:
#   build-fuzz/fuzz/fuzz_TARGET build-fuzz/findings/TARGET/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure_packages.sh
ensure_packages cmake make clang-14 libclang-rt-14-dev pkg-config libncurses-dev

targets=(process_line read_config tnc_response import store_open ax25_frame kiss_deframe telnet_input agw_frame)

if [ $# -eq 0 ]; then
  echo "targets: ${targets[*]}"
  exit 0
fi
target=$1
seconds=${2:-600}
shift $(( $# >= 2 ? 2 : 1 ))

CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVORN_FUZZ=ON -DVORN_SANITIZE=ON -DVORN_TESTS=OFF >/dev/null
if [ "$target" = all ]; then
  cmake --build build-fuzz -j "$(nproc 2>/dev/null || echo 2)" \
    $(printf -- '--target fuzz_%s ' "${targets[@]}")
  for t in "${targets[@]}"; do "$0" "$t" "$seconds" "$@"; done
  exit 0
fi
cmake --build build-fuzz -j "$(nproc 2>/dev/null || echo 2)" --target "fuzz_$target"

# Inputs of the store target hold whole files; the others are lines.
max_len=4096
[ "$target" = store_open ] && max_len=16384

corpus=build-fuzz/corpus/$target
findings=build-fuzz/findings/$target
mkdir -p "$corpus" "$findings"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
log=build-fuzz/findings/$target.log
echo "fuzz_$target: $seconds s, log in $log"
# With -jobs the run's own output goes to fuzz-0.log in the folder the
# fuzzer runs in: each target runs in a folder of its own, so that different
# targets can run side by side.
root=$PWD
rundir=build-fuzz/run/$target
mkdir -p "$rundir"
rm -f "$rundir/fuzz-0.log"
set +e
(cd "$rundir" && exec "$root/build-fuzz/fuzz/fuzz_$target" -jobs=1 -workers=1 -max_total_time="$seconds" \
  -timeout=25 -max_len="$max_len" -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$root/$findings/" "$@" "$root/$corpus" "$root/fuzz/corpus/$target") >"$log" 2>&1
status=$?
set -e
if [ -f "$rundir/fuzz-0.log" ]; then
  cat "$rundir/fuzz-0.log" >>"$log"
  rm -f "$rundir/fuzz-0.log"
fi
grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|stat::|SUMMARY|FINDING' "$log" | tail -n 15 || true
found=$(find "$findings" -type f | wc -l)
echo "fuzz_$target: exit $status, $found finding(s) in $findings"
[ "$status" -eq 0 ] && [ "$found" -eq 0 ]
