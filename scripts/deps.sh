#!/usr/bin/env bash
# Installs the Debian 12 packages that the given tasks need, and only those that are missing.
# The one place that installs anything; the other scripts call it.
#
#   scripts/deps.sh [GROUP...]      (no group: build)
#
#   build   compile the program (scripts/build.sh, scripts/run.sh)
#   test    build, and run every test (scripts/test.sh, scripts/bench.sh)
#   png     ImageMagick, which writes the PNG files the repository keeps
#   art     png, and render the artwork from its SVG sources (scripts/render-art.sh)
set -euo pipefail

declare -A packages needs

# Compiler, CMake, Qt and the X libraries the program links.
packages[build]="cmake g++ make pkg-config qt6-base-dev libx11-dev libxcb1-dev libxcb-shape0-dev libxcb-randr0-dev"

# GoogleTest; XTest for the rig's pointer input; libpng for the benchmark's baseline, which is
# built with the tests; the X server, window manager and compositor that the end-to-end tests
# and the benchmark start; for the checks of the install and the Debian package
# (tests/install): desktop-file-validate, appstreamcli, dpkg-shlibdeps, file, man and lexgrog,
# groff, xdotool; and the Wayland compositors whose XWayland the end-to-end tests run the
# program on (tests/e2e/wayland), with the session bus that mutter and kwin need.
packages[test]="libgtest-dev libxtst-dev libpng-dev xvfb openbox picom
    desktop-file-utils appstream dpkg-dev file man-db groff-base xdotool
    xwayland weston mutter kwin-wayland sway dbus-daemon"
needs[test]=build

# ImageMagick's convert: finishes the rendered artwork and squeezes the README's screenshots.
packages[png]="imagemagick"

# rsvg-convert renders the SVG sources; python3 adds the sRGB chunk and checks the PNGs.
packages[art]="librsvg2-bin python3"
needs[art]=png

usage() {
    echo "usage: $0 [build|test|png|art]..." >&2
    exit 2
}

# add GROUP: appends the packages of GROUP and of the groups it needs to wanted.
wanted=()
add() {
    [[ -v packages[$1] ]] || usage
    [[ -z ${needs[$1]:-} ]] || add "${needs[$1]}"
    local list
    read -rd '' -a list <<<"${packages[$1]}" || true
    wanted+=("${list[@]}")
}
(($#)) || set -- build
for group; do
    add "$group"
done

missing=()
for p in "${wanted[@]}"; do
    [[ " ${missing[*]} " != *" $p "* ]] || continue
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || {
        echo "$0: as root, run: apt-get install ${missing[*]}" >&2
        exit 1
    }
    sudo=(sudo)
fi
# Another apt run (unattended upgrades on a fresh machine) holds the lock for a while: wait.
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends "${missing[@]}"
