#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests, then the end-to-end
# tests, each of which starts its own X server, so they run in parallel. Arguments go to ctest.
# A build folder configured without the tests (by scripts/run.sh) is configured once with them.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${BUILD_DIR:-$top/build}
"$top/scripts/deps.sh" test
"$top/scripts/build.sh" -DCRUNCHLET_TESTS=ON
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" "$@"
