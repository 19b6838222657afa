#!/usr/bin/env bash
# Builds and runs every benchmark, then prints one line per figure:
# work, ours, peer, ratio, goal. VORLAN_BENCH_FULL=1 selects the full-size
# runs (long files, HD and UHD pictures); without it the short budget CI uses.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VORLAN_BUILD:-$top/build}
"$top/scripts/build.sh" >/dev/null
log=$(mktemp)
trap 'rm -f "$log"' EXIT
ctest --test-dir "$build" -V -L bench >"$log" 2>&1 || status=$?
grep -o 'figure: .*' "$log" | sed 's/^figure: //' || true
if [ "${status:-0}" -ne 0 ]; then
  echo "a benchmark failed; its output:" >&2
  cat "$log" >&2
  exit "$status"
fi
