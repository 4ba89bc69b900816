#!/usr/bin/env bash
# Makes a Wine prefix for running the Windows program and its tests, once:
#
#   scripts/wine-prefix.sh PREFIX          make PREFIX unless it is complete already
#   scripts/wine-prefix.sh --stop PREFIX   end the prefix's wineserver (and its programs)
#
# 64-bit Wine only (this machine cannot run 32-bit code), without Mono and Gecko, which the
# program does not use and which would take minutes to set up.
set -euo pipefail
wine64=/usr/lib/wine/wine64
[[ -x $wine64 ]] || wine64=$(command -v wine64)
wineserver=/usr/lib/wine/wineserver
[[ -x $wineserver ]] || wineserver=$(command -v wineserver)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

if [[ ${1:-} == --stop ]]; then
    WINEPREFIX=$2 "$wineserver" -k 2>/dev/null || true
    exit 0
fi
prefix=$(realpath -m "$1")
stamp=$prefix/.crunchlet-ready
[[ -f $stamp ]] && exit 0
# A prefix left half-made by an interrupted run is made afresh.
WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null || true
rm -rf -- "$prefix"
mkdir -p -- "$(dirname -- "$prefix")"
# No display needed: the new prefix shows no window.
WINEPREFIX=$prefix DISPLAY= "$wine64" wineboot -i
WINEPREFIX=$prefix "$wineserver" -w
touch -- "$stamp"
