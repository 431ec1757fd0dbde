#!/usr/bin/env bash
# Checks that every C++ file of the tree is formatted as .clang-format says.
# With --fix it formats them instead.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h' 2>/dev/null || find src tests tools bench fuzz -name '*.cpp' -o -name '*.h')
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
if ! clang-format --dry-run --Werror "${files[@]}" 2>/tmp/format_check.$$; then
  grep -E '^[^ ].*: (error|warning):' /tmp/format_check.$$ | cut -d: -f1 | sort -u | sed 's/^/not formatted: /'
  rm -f /tmp/format_check.$$
  echo "Run scripts/format_check.sh --fix to format them." >&2
  exit 1
fi
rm -f /tmp/format_check.$$
