#!/usr/bin/env bash
# Configures (once) and builds the tree into build/; build/dist/ is the
# runnable tree. Incremental: a second run with nothing changed builds nothing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# ccache hits across clones in other folders
export CCACHE_BASEDIR=$top CCACHE_NOHASHDIR=true
build=${VORLAN_BUILD:-$top/build}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" "$@"
