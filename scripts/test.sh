#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests, then the end-to-end
# tests, each of which starts its own X server, so they run in parallel. The Windows program is
# cross-built too (scripts/build-windows.sh) and tested under Wine in the same run: its unit
# tests, its end-to-end tests on the same X rig, and its installer. Arguments go to ctest.
# A build folder configured without the tests (by scripts/run.sh) is configured once with them.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${BUILD_DIR:-$top/build}
windows_dir=${WINDOWS_BUILD_DIR:-$build_dir/windows}
"$top/scripts/deps.sh" test
WINDOWS_BUILD_DIR=$windows_dir "$top/scripts/build-windows.sh"
"$top/scripts/build.sh" -DCRUNCHLET_TESTS=ON -DCRUNCHLET_WINDOWS_BUILD="$windows_dir"
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" "$@"
