#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests, the end-to-end tests,
# each of which starts its own X server, and the install checks, in parallel. The Windows
# program is cross-built first (scripts/build-windows.sh) and tested under Wine in the same run:
# its unit tests, its end-to-end tests on the same X rig, and its installer.
#
#   scripts/test.sh                 the workflow preset "ci" of CMakePresets.json
#   scripts/test.sh CTEST-OPTION... the same build, then ctest with those options (e.g. -L unit)
#
# As many builds and tests at once as there are cores, unless CMAKE_BUILD_PARALLEL_LEVEL and
# CTEST_PARALLEL_LEVEL say otherwise.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/deps.sh test
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
scripts/build-windows.sh
if (($# == 0)); then
    exec cmake --workflow --preset ci
fi
cmake --preset linux >/dev/null
cmake --build --preset linux
exec ctest --preset all "$@"
