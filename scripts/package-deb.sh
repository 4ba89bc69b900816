#!/usr/bin/env bash
# Builds the Debian package in a build folder of its own, configured for it (Debian's compiler
# flags, the program in /usr/games, a changelog), and writes crunchlet_VERSION_ARCH.deb there.
#
#   scripts/package-deb.sh [-B FOLDER] [CONFIGURE-ARGUMENT...]
#
# FOLDER is build/deb unless given. Configure arguments set what a published package names,
# e.g. -DCRUNCHLET_HOMEPAGE_URL=https://... -DCRUNCHLET_SCREENSHOT_URL=https://...
# -DCRUNCHLET_PACKAGE_MAINTAINER="Name <address>" (or DEBFULLNAME and DEBEMAIL in the
# environment of the first configure).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
folder=$top/build/deb
if [[ ${1:-} == -B ]]; then
    [[ $# -ge 2 ]] || { echo "usage: $0 [-B FOLDER] [CONFIGURE-ARGUMENT...]" >&2; exit 2; }
    folder=$2
    shift 2
fi
"$top/scripts/deps.sh" package
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
# No build type: the optimisation and debugging flags are Debian's own (dpkg-buildflags).
cmake -S "$top" -B "$folder" -DCRUNCHLET_DEBIAN_PACKAGE=ON -DCRUNCHLET_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=None "$@" >/dev/null
cmake --build "$folder"
(cd "$folder" && cpack -G DEB)
