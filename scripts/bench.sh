#!/usr/bin/env bash
# Runs the program and the bare-xcb baseline side by side under private Xvfb servers and prints
# one table of medians, headed by the date, the machine and the driver's command line. Extra
# arguments go to the driver, e.g. --repeat 5 --counts 1,100, --compositor (picom on each
# server), --program-only, or --plain-baseline (a baseline that selects no events on its shown
# windows, instead of one that reads their StructureNotify every tick as the program must).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$top/build
"$top/scripts/deps.sh" test
"$top/scripts/build.sh"
exec "$build_dir/bench/crunchlet-bench" "$build_dir/app/crunchlet" \
    "$build_dir/bench/crunchlet-baseline" "$@"
