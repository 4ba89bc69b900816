#!/usr/bin/env bash
# Configures and builds the Linux program, its tests and the benchmark into build/: the
# presets "linux" of CMakePresets.json.
#
#   scripts/build.sh [CONFIGURE-ARGUMENT...] [-- BUILD-ARGUMENT...]
#
# Arguments go to the configure (e.g. -DCRUNCHLET_TESTS=OFF), those after "--" to the build
# (e.g. --target crunchlet). Builds with as many jobs as there are cores, unless
# CMAKE_BUILD_PARALLEL_LEVEL says otherwise.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

configure=()
while (($#)) && [[ $1 != -- ]]; do
    configure+=("$1")
    shift
done
(($# == 0)) || shift

cmake --preset linux "${configure[@]}" >/dev/null
cmake --build --preset linux "$@"
