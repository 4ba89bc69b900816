#!/usr/bin/env bash
# Installs what is missing, builds, and starts Crunchlet Simulator with the given arguments.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$top/scripts/deps.sh" build
"$top/scripts/build.sh" -DCRUNCHLET_TESTS=OFF
exec "${BUILD_DIR:-$top/build}/app/crunchlet" "$@"
