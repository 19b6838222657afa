#!/usr/bin/env bash
# Installs what is missing, builds, runs the benchmarks (output shown), the
# fuzzers (short budget, clang tree in build/fuzz) and the whole test suite.
# Extra arguments go to the main ctest run (for example -L common).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# ccache hits across clones in other folders
export CCACHE_BASEDIR=$top CCACHE_NOHASHDIR=true
build=${VORLAN_BUILD:-$top/build}
jobs=$(nproc)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"

if [ $# -eq 0 ]; then
  fuzz=$build/fuzz
  if [ ! -f "$fuzz/build.ninja" ]; then
    cmake -S "$top" -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLAN_FUZZ=ON \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  fi
  cmake --build "$fuzz" --target vorlan_fuzzers
  if [ -n "$(ctest --test-dir "$fuzz" -N -L fuzz | grep 'fuzz\.')" ]; then
    ctest --test-dir "$fuzz" --output-on-failure -j "$jobs" -L fuzz
  fi
  if [ -n "$(ctest --test-dir "$build" -N -L bench | grep 'bench\.')" ]; then
    ctest --test-dir "$build" -V -L bench
  fi
fi

ctest --test-dir "$build" --output-on-failure -j "$jobs" -LE 'bench' "$@"
