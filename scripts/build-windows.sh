#!/usr/bin/env bash
# Cross-builds the native Windows program on Linux with mingw-w64, then its packages (the
# workflow preset "windows" of CMakePresets.json):
#
#   build-windows/app/crunchlet.exe                         the program, one file
#   build-windows/crunchlet-VERSION-windows-x64.zip         the program to unpack anywhere
#   build-windows/crunchlet-VERSION-windows-x64-setup.exe   the installer (NSIS)
#
# Builds with as many jobs as there are cores, unless CMAKE_BUILD_PARALLEL_LEVEL says otherwise.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/deps.sh windows
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake --workflow --preset windows
