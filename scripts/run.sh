#!/usr/bin/env bash
# Installs what is missing, builds, and starts Crunchlet Simulator with the given arguments.
# A build folder that scripts/test.sh configured keeps its tests; a new one is configured
# without them, since the build group of scripts/deps.sh brings no GoogleTest.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$top/scripts/deps.sh" build
(
    cd "$top"
    export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
    if [[ ! -f build/CMakeCache.txt ]]; then
        cmake --preset linux -DCRUNCHLET_TESTS=OFF >/dev/null
    fi
    cmake --build --preset linux --target crunchlet
)
exec "$top/build/app/crunchlet" "$@"
