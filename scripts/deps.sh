#!/usr/bin/env bash
# Installs the Debian 12 packages a task needs, and only when one is missing.
#   scripts/deps.sh build   compiler, CMake, Qt 6
#   scripts/deps.sh test    the above, plus GoogleTest and the X servers the tests start
set -euo pipefail

build=(cmake g++ make pkg-config qt6-base-dev libx11-dev libxcb1-dev libxcb-shape0-dev libxcb-randr0-dev)
test=(libgtest-dev xvfb xauth openbox picom x11-utils libxtst-dev imagemagick libpng-dev libxcb-shape0-dev)
# The checks of the install and of the Debian package (tests/install).
test+=(desktop-file-utils appstream dpkg-dev file man-db groff-base xdotool)

case "${1:-build}" in
build) wanted=("${build[@]}") ;;
test) wanted=("${build[@]}" "${test[@]}") ;;
*) echo "usage: $0 build|test" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
