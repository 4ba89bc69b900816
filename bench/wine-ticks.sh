#!/usr/bin/env bash
# Measures the Windows program under Wine: the ticks per second one chip achieves, and the CPU
# time and wake-ups of the program and of the wineserver, idle and with the machine's cores
# kept busy. Prints a table; asserts nothing.
#
#   bench/wine-ticks.sh CRUNCHLET.EXE WINE-PREFIX [SECONDS]
#
# The prefix is used as a template (scripts/wine-prefix.sh makes one): the run works in a copy.
# The chip crosses the 4000-pixel screen in about 13 s and must not turn while it is measured:
# keep SECONDS at 5 or less.
set -euo pipefail
"$(dirname "${BASH_SOURCE[0]}")/../scripts/deps.sh" windows
exe=$(realpath "$1") template=$(realpath "$2") seconds=${3:-5}
wine64=/usr/lib/wine/wine64 wineserver=/usr/lib/wine/wineserver
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    "$wineserver" -k 2>/dev/null || true
    rm -rf -- "$work"
}
trap cleanup EXIT
cp -al -- "$template" "$WINEPREFIX"
for f in "$template"/*.reg; do cp --remove-destination -- "$f" "$WINEPREFIX/"; done

# A screen large enough that the chip does not reach an edge while it is measured.
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 4000x4000x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
read -r -u "$fd" display
export DISPLAY=:$display

# cpu PID...: CPU nanoseconds of every thread of the processes; wakeups PID...: voluntary
# context switches (each a sleep the process woke from).
cpu() { cat $(printf '/proc/%s/task/*/schedstat ' "$@") 2>/dev/null | awk '{s += $1} END {printf "%.0f\n", s}'; }
wakeups() {
    cat $(printf '/proc/%s/task/*/status ' "$@") 2>/dev/null |
        awk '/^voluntary_ctxt_switches/ {s += $2} END {printf "%.0f\n", s}'
}
chipX() {
    local id
    id=$(xwininfo -root -tree | awk '/"Crunchlet Simulator"/ {print $1; exit}')
    [[ -n $id ]] && xwininfo -id "$id" | awk '/Absolute upper-left X/ {print $4}'
}

"$wine64" "$exe" &
program=$!
pids+=("$program")
for _ in $(seq 100); do
    [[ -n $(chipX || true) ]] && break
    sleep 0.1
done
server=$(pgrep -n -f "$wineserver" || true)

measure() {
    local label=$1 x0 x1 t0 t1 c0 c1 s0 s1 w0 w1
    x0=$(chipX) t0=$(date +%s.%N) c0=$(cpu "$program") w0=$(wakeups "$program")
    s0=$(cpu "$server")
    sleep "$seconds"
    x1=$(chipX) t1=$(date +%s.%N) c1=$(cpu "$program") w1=$(wakeups "$program")
    s1=$(cpu "$server")
    awk -v l="$label" -v dx=$((x1 - x0)) -v t0="$t0" -v t1="$t1" -v c="$((c1 - c0))" \
        -v s="$((s1 - s0))" -v w="$((w1 - w0))" 'BEGIN {
            d = t1 - t0
            printf "%-22s %8.1f %12.1f %14.1f %12.0f\n", l, dx / 5 / d, c / d / 1e7, s / d / 1e7, w / d
        }'
}
printf '%-22s %8s %12s %14s %12s\n' "" "ticks/s" "program CPU%" "wineserver CPU%" "wake-ups/s"
measure "idle machine"
load=()
for _ in $(seq $(($(nproc) * 2))); do
    (while :; do :; done) &
    load+=($!)
    pids+=($!)
done
measure "cores busy (2 x nproc)"
for p in "${load[@]}"; do kill "$p"; done
