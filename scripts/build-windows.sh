#!/usr/bin/env bash
# Cross-builds the native Windows program on Linux with mingw-w64, then its packages:
#
#   build/windows/app/crunchlet.exe                         the program, one file
#   build/windows/crunchlet-VERSION-windows-x64.zip         the program to unpack anywhere
#   build/windows/crunchlet-VERSION-windows-x64-setup.exe   the installer (NSIS)
#
# The folder is $WINDOWS_BUILD_DIR, else windows/ in $BUILD_DIR (build/ by default). Arguments
# go to the CMake configure of a new folder (e.g. -DCRUNCHLET_TESTS=OFF).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${WINDOWS_BUILD_DIR:-${BUILD_DIR:-$top/build}/windows}
"$top/scripts/deps.sh" windows
if [[ ! -f $build_dir/CMakeCache.txt || $# -gt 0 ]]; then
    cmake -S "$top" -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" \
        "$@" >/dev/null
fi
cmake --build "$build_dir" -j"$(nproc)"
# The packages hold the program only: cpack installs what the build made, and builds nothing.
(cd "$build_dir" && cpack -G ZIP >/dev/null && cpack -G NSIS >/dev/null)
