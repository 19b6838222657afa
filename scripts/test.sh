#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VORLAN_BUILD:-$top/build}
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
jobs=$(nproc)
cd "$build"
ctest --output-on-failure -j "$jobs" "$@"
