#!/usr/bin/env bash
# Installs what is missing, builds, and starts the workflow server in the
# foreground from build/dist/ (extra arguments go to the server).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VORLAN_BUILD:-$top/build}
"$top/scripts/install-deps.sh"
# Only the runnable tree: no tests, benchmarks or sanitizer builds.
"$top/scripts/build.sh" --target vorlan_dist
cd "$build/dist"
if [ ! -x ./vorlan_server ]; then
  echo "build/dist/ is laid out; the workflow server is not part of this build yet."
  exit 0
fi
exec ./vorlan_server "$@"
