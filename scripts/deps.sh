#!/usr/bin/env bash
# Installs the Debian 12 packages that the given tasks need, and only those that are missing.
# The one place that installs anything; the other scripts call it. Waits up to ten minutes for
# another apt to finish.
#
# Where apt is not the package manager (Fedora, Arch, openSUSE, ...), it checks for what the
# build looks for itself, the commands and the pkg-config modules, rather than for packages:
# it ends with status 0 when all are there, and otherwise names the packages to install with
# dnf, pacman or zypper and ends with status 1. There only the build group is known.
#
#   scripts/deps.sh [GROUP...]      (no group: build)
#
#   build   compile the program (scripts/build.sh, scripts/run.sh)
#   package build, and make the Debian package (scripts/package-deb.sh)
#   test    build, and run every test (scripts/test.sh, scripts/bench.sh); windows included
#   windows cross-build the Windows program and its packages, run it under Wine
#   png     ImageMagick, which writes the PNG files the repository keeps
#   art     png, and render the artwork from its SVG sources (scripts/render-art.sh)
set -euo pipefail

declare -A packages needs

# Compiler, CMake, Qt (for the error box), the X libraries the program links, and libpng for
# the embedded pictures.
packages[build]="cmake g++ make pkg-config qt6-base-dev libxcb1-dev libxcb-shape0-dev
    libxcb-randr0-dev libxcb-icccm4-dev libxcb-keysyms1-dev libxcb-res0-dev libpng-dev"

# dpkg-buildflags, dpkg-architecture and dpkg-shlibdeps for the Debian package.
packages[package]="dpkg-dev"
needs[package]=build

# GoogleTest; XTest through xcb for the rig's pointer and key input; libpng for the benchmark's
# baseline, which is built with the tests, and for the rig's screenshots; the X server, window manager and compositor that the end-to-end tests
# and the benchmark start; for the checks of the install and the Debian package
# (tests/install): desktop-file-validate, appstreamcli, dpkg-shlibdeps, lintian, file, man and
# lexgrog, groff, xdotool, git (which copies the source tree for scripts/run.sh without apt);
# and the Wayland compositors whose XWayland the end-to-end tests run the program on
# (tests/e2e/wayland), with the session bus that mutter and kwin need; dbus-x11, with which
# D-Bus starts a session bus for a program that has none (as on most desktops). xrandr
# (x11-xserver-utils) changes a test screen's size under the Windows program.
# ss (iproute2) counts the benchmark's connections to the X server. More X window managers
# whose ways the end-to-end tests meet: icewm (its taskbar, a panel that windows are kept out
# of), awesome (frames a new window with a title bar, has a close key of its own), jwm, and
# window managers that do not keep a window asking to be above other windows there (cwm,
# fvwm's default configuration) or that frame every window (herbstluftwm, fvwm), under which
# the tests check that a chip stays above an ordinary window and bare; xfwm4 (Xfce's, with its
# own compositor) and i3 (a tiling window manager), two that users are likely to run. GTK 3's
# headers build the GTK window whose size at each display scale the chip's is judged by.
packages[test]="libgtest-dev libxcb-xtest0-dev libpng-dev libgtk-3-dev xvfb openbox picom
    desktop-file-utils appstream dpkg-dev lintian file man-db groff-base xdotool git
    xwayland weston mutter kwin-wayland sway dbus-daemon dbus-x11 x11-xserver-utils iproute2
    icewm awesome jwm cwm fvwm herbstluftwm xfwm4 i3-wm kwin-x11 plasma-desktop fluxbox
    libwayland-dev"
needs[test]="build windows"

# The Windows program: the mingw-w64 cross compiler, GoogleTest's sources to build with it,
# ImageMagick for the icon file, NSIS for the installer, and 64-bit Wine to run it all. Never
# wine32 (nor the "wine" launcher, which would prefer the 32-bit loader): this machine cannot
# run 32-bit code. Wine loads the X extensions it uses at run time; they are only recommended.
# xwininfo (x11-utils) finds the chip for bench/wine-ticks.sh.
packages[windows]="g++-mingw-w64-x86-64 googletest imagemagick nsis wine64
    libxrender1 libxrandr2 libxi6 libxcursor1 libxcomposite1 libxinerama1 libxfixes3 libxext6
    x11-utils"

# ImageMagick's convert: finishes the rendered artwork and squeezes the README's screenshots.
packages[png]="imagemagick"

# rsvg-convert renders the SVG sources; python3 adds the sRGB chunk and checks the PNGs.
packages[art]="librsvg2-bin python3"
needs[art]=png

usage() {
    echo "usage: $0 [build|test|windows|png|art]..." >&2
    exit 2
}

# add GROUP: appends the packages of GROUP and of the groups it needs to wanted.
wanted=()
add() {
    [[ -v packages[$1] ]] || usage
    local need
    for need in ${needs[$1]:-}; do
        add "$need"
    done
    local list
    read -rd '' -a list <<<"${packages[$1]}" || true
    wanted+=("${list[@]}")
}
(($#)) || set -- build
for group; do
    add "$group"
done

# What the build needs, as the build finds it: a command, or a pkg-config module (with the
# least version it takes), and the package that brings it on each other distribution.
build_needs=(
    # need                 dnf (Fedora)            pacman (Arch)     zypper (openSUSE)
    "command:cmake         cmake                   cmake             cmake"
    "command:c++           gcc-c++                 gcc               gcc-c++"
    "command:make          make                    make              make"
    "command:pkg-config    pkgconf-pkg-config      pkgconf           pkg-config"
    "module:Qt6Widgets:6.4 qt6-qtbase-devel        qt6-base          qt6-base-devel"
    "module:xcb            libxcb-devel            libxcb            libxcb-devel"
    "module:xcb-shape      libxcb-devel            libxcb            libxcb-devel"
    "module:xcb-randr      libxcb-devel            libxcb            libxcb-devel"
    "module:xcb-res        libxcb-devel            libxcb            libxcb-devel"
    "module:xcb-icccm      xcb-util-wm-devel       xcb-util-wm       xcb-util-wm-devel"
    "module:xcb-keysyms    xcb-util-keysyms-devel  xcb-util-keysyms  xcb-util-keysyms-devel"
    "module:libpng         libpng-devel            libpng            libpng16-devel"
)

# found NEED: the command is on PATH, or pkg-config finds the module in the version asked.
found() {
    local kind name least
    IFS=: read -r kind name least <<<"$1"
    if [[ $kind == command ]]; then
        command -v "$name" >/dev/null
    else
        command -v pkg-config >/dev/null &&
            pkg-config ${least:+--atleast-version="$least"} "$name" 2>/dev/null
    fi
}

# Without apt: the build group checked by what the build finds.
without_apt() {
    local group entry need name least dnf pacman zypper lacking=() dnfs=() pacmans=() zyppers=()
    for group; do
        [[ $group == build ]] || {
            echo "$0: '$group' needs Debian's apt (dpkg-query and apt-get are not on PATH here);" \
                "without it only the group build is known" >&2
            exit 1
        }
    done
    for entry in "${build_needs[@]}"; do
        read -r need dnf pacman zypper <<<"$entry"
        found "$need" && continue
        IFS=: read -r _ name least <<<"$need"
        lacking+=("$name${least:+ (>= $least)}")
        [[ " ${dnfs[*]} " == *" $dnf "* ]] || dnfs+=("$dnf")
        [[ " ${pacmans[*]} " == *" $pacman "* ]] || pacmans+=("$pacman")
        [[ " ${zyppers[*]} " == *" $zypper "* ]] || zyppers+=("$zypper")
    done
    ((${#lacking[@]})) || exit 0
    {
        local list
        printf -v list '%s, ' "${lacking[@]}"
        echo "$0: the build needs what this system lacks: ${list%, }"
        echo "Install them with your package manager, then run this again:"
        echo "  Fedora:   sudo dnf install ${dnfs[*]}"
        echo "  Arch:     sudo pacman -S --needed ${pacmans[*]}"
        echo "  openSUSE: sudo zypper install ${zyppers[*]}"
        echo "(Other distributions: the packages that bring these commands and pkg-config modules.)"
    } >&2
    exit 1
}

if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
    without_apt "$@"
fi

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
