#!/usr/bin/env bash
# Installs what is missing, builds, and starts Crunchlet Simulator with the given arguments.
# A build folder that scripts/test.sh configured keeps its tests; a new one is configured
# without them, since the build group of scripts/deps.sh brings no GoogleTest.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${BUILD_DIR:-$top/build}
"$top/scripts/deps.sh" build
if [[ -f $build_dir/CMakeCache.txt ]]; then
    "$top/scripts/build.sh" -- --target crunchlet
else
    "$top/scripts/build.sh" -DCRUNCHLET_TESTS=OFF -- --target crunchlet
fi
exec "$build_dir/app/crunchlet" "$@"
