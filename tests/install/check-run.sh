#!/usr/bin/env bash
# scripts/run.sh on a system whose package manager is not apt: with dpkg-query and apt-get off
# PATH, in a copy of the source tree.
#
#   check-run.sh SOURCE_DIR
#
# With everything the build needs installed, run.sh builds the program and starts it (a chip
# shows on a private Xvfb). With no pkg-config module to be found, scripts/deps.sh names the
# packages for dnf, pacman and zypper, and run.sh stops with status 1 before building.
set -euo pipefail
[[ $# -eq 1 ]] || { echo "usage: $0 SOURCE_DIR" >&2; exit 2; }
src=$(realpath -- "$1")

work=$(mktemp -d "${TMPDIR:-/tmp}/crunchlet-run.XXXXXX")
started=()
cleanup() {
    local pid
    for pid in "${started[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${started[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf -- "$work"
}
trap cleanup EXIT

step() { printf -- '-- %s\n' "$*"; }
fail() {
    printf 'FAILED: %s\n' "$*" >&2
    exit 1
}
source "$(dirname "${BASH_SOURCE[0]}")/poll.sh"

for tool in git Xvfb xdotool; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps.sh test installs it)"
done

step "a copy of the source tree, as committed and as changed, without its build"
mkdir "$work/src"
(cd "$src" && git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf -) |
    tar -C "$work/src" -xf -

step "a PATH with every command of this one but dpkg-query and apt-get"
mkdir "$work/bin"
IFS=: read -ra dirs <<<"$PATH"
for dir in "${dirs[@]}"; do
    for command in "$dir"/*; do
        name=${command##*/}
        [[ -x $command && ! -d $command && ! -e $work/bin/$name ]] || continue
        [[ $name == dpkg-query || $name == apt-get ]] || ln -s "$command" "$work/bin/$name"
    done
done
no_apt=$work/bin
[[ -z $(PATH=$no_apt command -v dpkg-query apt-get) ]] || fail "dpkg-query or apt-get is still on PATH"

Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x800x24 3>"$work/display" 2>"$work/xvfb.log" &
started+=($!)
poll 30 grep -q . "$work/display" || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }
display=:$(head -n 1 "$work/display")

step "nothing found by pkg-config: run.sh stops, naming the packages for dnf, pacman and zypper"
mkdir "$work/no-modules"
status=0
PATH=$no_apt PKG_CONFIG_LIBDIR=$work/no-modules PKG_CONFIG_PATH= DISPLAY=$display \
    "$work/src/scripts/run.sh" >"$work/missing.log" 2>&1 || status=$?
[[ $status -eq 1 ]] || { cat "$work/missing.log"; fail "run.sh ended with status $status, want 1"; }
lines=(
    # what the output must hold
    "sudo dnf install "
    "sudo pacman -S --needed "
    "sudo zypper install "
    "qt6-qtbase-devel"
    "xcb-util-keysyms"
    "Qt6Widgets"
)
for line in "${lines[@]}"; do
    grep -Fq -- "$line" "$work/missing.log" || { cat "$work/missing.log"; fail "no '$line' in what run.sh said"; }
done
! grep -q 'command not found' "$work/missing.log" || { cat "$work/missing.log"; fail "a command was not found"; }
[[ ! -e $work/src/build/app/crunchlet ]] || fail "run.sh built the program with the modules missing"

step "everything installed: run.sh builds the program and starts it"
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}
PATH=$no_apt DISPLAY=$display "$work/src/scripts/run.sh" >"$work/run.log" 2>&1 &
pid=$!
started+=("$pid")
shown() {
    [[ -n $(DISPLAY=$display xdotool search --onlyvisible --name '^Crunchlet Simulator$' 2>/dev/null) ]]
}
# ended PID: the process has ended (it may still wait to be reaped).
ended() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
    stat=${stat##*) }
    [[ $stat == Z* ]]
}
shown_or_ended() { shown || ended "$pid"; }
# The build from nothing takes a while on a busy machine.
poll 540 shown_or_ended || { cat "$work/run.log"; fail "no chip showed within 540 s"; }
shown || { cat "$work/run.log"; fail "run.sh ended before a chip showed"; }
! grep -q 'command not found' "$work/run.log" || { cat "$work/run.log"; fail "a command was not found"; }
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
started=("${started[@]/$pid/}")
[[ $status -eq 0 ]] || { cat "$work/run.log"; fail "the program ended with status $status on SIGTERM, want 0"; }
echo "ok: run-without-apt"
