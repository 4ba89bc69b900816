#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR).
#
#   scripts/build.sh [CONFIGURE-ARGUMENT...] [-- BUILD-ARGUMENT...]
#
# Arguments go to the CMake configure; those after "--" go to cmake --build (e.g. --target).
#
# A configured folder is configured again only when an argument asks for something it does not
# have yet (a -DNAME=VALUE whose value differs from the folder's cache, or any other option), so
# that scripts that each want a setting, such as CRUNCHLET_TESTS, do not configure the folder
# afresh on every run. cmake --build still configures again by itself when a CMakeLists.txt
# changed.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${BUILD_DIR:-$top/build}
cache=$build_dir/CMakeCache.txt

# news ARGUMENT...: succeeds when the folder is not configured, or an argument is news to it.
news() {
    [[ -f $cache ]] && [[ -f $build_dir/Makefile || -f $build_dir/build.ninja ]] || return 0
    local arg name value
    for arg; do
        [[ $arg =~ ^-D([A-Za-z0-9_.+-]+)(:[A-Z]+)?=(.*)$ ]] || return 0
        name=${BASH_REMATCH[1]}
        value=${BASH_REMATCH[3]}
        grep -Fxq -- "$value" <(sed -n "s/^$name:[A-Z]*=//p" "$cache") || return 0
    done
    return 1
}

configure=()
while (($#)) && [[ $1 != -- ]]; do
    configure+=("$1")
    shift
done
(($# == 0)) || shift

if news "${configure[@]}"; then
    cmake -S "$top" -B "$build_dir" "${configure[@]}" >/dev/null
fi
cmake --build "$build_dir" -j"$(nproc)" "$@"
