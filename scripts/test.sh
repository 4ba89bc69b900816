#!/usr/bin/env bash
# Installs what is missing, builds, and runs the tests: the unit tests, the end-to-end tests,
# each of which starts its own X server, and the install checks, in parallel; the Windows
# program, cross-built into build-windows/ (scripts/build-windows.sh), under Wine in the same
# run: its unit tests, its end-to-end tests on the same X rig, and its installer.
#
#   scripts/test.sh                 the Windows build, then the workflow preset "ci" of
#                                   CMakePresets.json: every test
#   scripts/test.sh CTEST-OPTION... the Linux build, then ctest with those options (e.g. -L unit,
#                                   -R Travel); the Windows build first only when they pick one
#                                   of its tests (label "windows"), or, while there is no Windows
#                                   build, pick nothing else (its tests are not known until then)
#
# As many builds and tests at once as there are cores, unless CMAKE_BUILD_PARALLEL_LEVEL and
# CTEST_PARALLEL_LEVEL say otherwise.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/deps.sh test
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
if (($# == 0)); then
    scripts/build-windows.sh
    exec cmake --workflow --preset ci
fi

build_linux() {
    cmake --preset linux >/dev/null
    cmake --build --preset linux
}
# chosen CTEST-OPTION...: how many tests those options pick.
chosen() {
    ctest --preset all -N "$@" | sed -n 's/^Total Tests: //p'
}
build_linux
if (($(chosen -L windows "$@") > 0)) ||
    { [[ ! -f build-windows/CTestTestfile.cmake ]] && (($(chosen "$@") == 0)); }; then
    scripts/build-windows.sh
    build_linux # takes in the Windows build's tests
fi
exec ctest --preset all "$@"
