#!/usr/bin/env bash
# Makes a Wine prefix for running the Windows program and its tests, once:
#
#   scripts/wine-prefix.sh PREFIX          make PREFIX unless it is complete already
#   scripts/wine-prefix.sh --stop PREFIX   end the prefix's wineserver (and its programs)
#
# 64-bit Wine only (this machine cannot run 32-bit code), without Mono and Gecko, which the
# program does not use and which would take minutes to set up, and without the menu builder,
# which would copy the prefix's Start menu into the home folder (~/.local, ~/.config) of
# whoever runs this. Whatever else runs Wine here sets the same WINEDLLOVERRIDES.
set -euo pipefail
wine64=/usr/lib/wine/wine64
[[ -x $wine64 ]] || wine64=$(command -v wine64)
wineserver=/usr/lib/wine/wineserver
[[ -x $wineserver ]] || wineserver=$(command -v wineserver)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"

if [[ ${1:-} == --stop ]]; then
    WINEPREFIX=$2 "$wineserver" -k 2>/dev/null || true
    exit 0
fi
prefix=$(realpath -m "$1")
# The stamp names how the prefix was made: a prefix made another way is made afresh.
stamp=$prefix/.crunchlet-ready
recipe="win64, Windows 10, no Mono, Gecko or menu builder, started once"
[[ -f $stamp && $(<"$stamp") == "$recipe" ]] && exit 0
# A prefix left half-made by an interrupted run, or made another way, is made afresh.
WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null || true
rm -rf -- "$prefix"
mkdir -p -- "$(dirname -- "$prefix")"
# No display needed: the new prefix shows no window.
WINEPREFIX=$prefix DISPLAY= "$wine64" wineboot -i
# Windows 10, as the program and its installer require (Wine 8 makes a prefix Windows 7).
WINEPREFIX=$prefix DISPLAY= "$wine64" winecfg -v win10
WINEPREFIX=$prefix "$wineserver" -w
# The first program started in a new prefix finishes setting it up, which took the Windows
# program half a minute and more on two busy cores (against 6 to 11 s in a prefix started
# once): done here, once, and not in every copy the tests make.
WINEPREFIX=$prefix DISPLAY= "$wine64" cmd /c exit
WINEPREFIX=$prefix "$wineserver" -w
echo "$recipe" >"$stamp"
