#!/usr/bin/env bash
# What each compositor's headless session costs, with the program's one travelling chip in it:
# the time from the launch to XWayland's first answer, the memory (PSS) of the session's
# processes (compositor, XWayland, session bus, helpers) idle and with the chip, the CPU they
# and the program spend while the chip travels (from /proc/PID/schedstat). The chip's tick rate
# is the tests' to check. Prints one line per run.
#
#   tests/e2e/wayland/measure.sh [COMPOSITOR...]      (default: weston mutter kwin sway)
#
# RUNS (default 3) runs per compositor. Build first (scripts/build.sh: into build/).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
build_dir=$top/build
session=$build_dir/tests/e2e/wayland/wayland-session
program=$build_dir/app/crunchlet

# descendants PID: every process below PID, but this script and what it runs.
descendants() {
    local kid
    for kid in $(ps -o pid= --ppid "$1"); do
        [[ $kid != "$$" ]] || continue
        echo "$kid"
        descendants "$kid"
    done
}
pss_kb() { # PID... : summed proportional set size, kB
    local pid total=0 kb
    for pid; do
        kb=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || true)
        total=$((total + ${kb:-0}))
    done
    echo "$total"
}
cpu_ns() { # PID... : summed time on a CPU, ns
    local pid total=0 ns
    for pid; do
        read -r ns _ <"/proc/$pid/schedstat" 2>/dev/null || ns=0
        total=$((total + ns))
    done
    echo "$total"
}

if [[ ${1:-} == --inside ]]; then
    # Run by wayland-session: its processes but this script's are the session's.
    launcher=$PPID
    session_pids() { descendants "$launcher"; }
    sleep 1
    idle=$(pss_kb $(session_pids))
    "$program" &
    chip=$!
    sleep 3 # the program judges the window manager within 1.5 s of travel
    pids=$(session_pids)
    s0=$(cpu_ns $pids) p0=$(cpu_ns "$chip") t0=$(date +%s%N)
    sleep 5
    s1=$(cpu_ns $pids) p1=$(cpu_ns "$chip") t1=$(date +%s%N)
    busy=$(pss_kb $(session_pids))
    prog=$(pss_kb "$chip")
    kill "$chip"
    wait "$chip" || true
    awk -v i="$idle" -v b="$busy" -v p="$prog" -v s="$((s1 - s0))" -v c="$((p1 - p0))" \
        -v t="$((t1 - t0))" 'BEGIN {
        printf "%8.1f %8.1f %8.1f %9.3f %9.3f", i / 1024, b / 1024, p / 1024, s / t, c / t }'
    exit 0
fi

[[ -x $session && -x $program ]] || {
    echo "$0: build first (scripts/build.sh)" >&2
    exit 1
}
(($#)) || set -- weston mutter kwin sway
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) CPUs"
echo "compositor  ready_s  sess_idle_MB sess_chip_MB prog_MB sess_cpu  prog_cpu   (CPU-s per s)"
for compositor; do
    for ((run = 1; run <= ${RUNS:-3}; run++)); do
        env_file=$(mktemp)
        figures=$("$session" --env-fd 3 "$compositor" -- "${BASH_SOURCE[0]}" --inside 3>"$env_file")
        ready=$(sed -n 's/^SESSION_READY_SECONDS=//p' "$env_file")
        rm -f "$env_file"
        printf "%-10s %7s %s\n" "$compositor" "$ready" "$figures"
    done
done
