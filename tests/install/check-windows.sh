#!/usr/bin/env bash
# The Windows program's files and its installer under Wine, one check a run:
#
#   check-windows.sh CHECK WINDOWS-BUILD VERSION PE-REPORT OUT
#
#   exe               crunchlet.exe: no import newer than the oldest Windows it supports, the
#                     PE hardening marks, every icon size, the manifest, the version
#   setup             the installer's file: version information as the program's, a manifest
#                     that asks for no elevation and is DPI aware
#   zip               the zip: the same program as the installer's, and the licence
#   per-user          /S: into %LOCALAPPDATA%\Programs, HKCU entry, the user's Start menu
#   per-machine       /S /AllUsers: into Program Files, HKLM entry, everyone's Start menu
#   upgrade           over the older version: the new program in the same folder, one entry
#   custom-folder     an upgrade keeps the folder given by /D=; another /D= moves the copy
#   upgrade-running   the running program is closed (status 0) and replaced
#   uninstall-running the running program is closed and everything goes
#   in-use            a program file that cannot be replaced or removed fails the run (exit
#                     code 2) and leaves the installed copy as it was
#   start-failure     the program that cannot start says so in the "Application Error" box
#                     and on stderr, and ends with status 1
#   wizard, wizard-150  every page of the installer and the uninstaller, clicked through at a
#                     system scale of 100 % or 150 %, saved as OUT/SCALE/NN-page.png; the
#                     finish page starts the program, the uninstaller closes it
#
# Every installation ends with the uninstaller from the entry's QuietUninstallString (in
# place, so its exit code counts), after which nothing may be left: no file, no shortcut, no
# registry key that names the program. Each check works in a copy of the Wine prefix of
# WINDOWS-BUILD (scripts/wine-prefix.sh) and on an X server of its own, with a HOME of its own
# that must stay empty: Wine's menu builder is off (WINEDLLOVERRIDES), as everywhere the
# project runs Wine, and the session bus is the check's own.
set -euo pipefail
check=$1 windows=$2 version=$3 pe_report=$4 out=$5
setup=$windows/crunchlet-$version-windows-x64-setup.exe
zip=$windows/crunchlet-$version-windows-x64.zip
exe=$windows/app/crunchlet.exe
wine64=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
app="Crunchlet Simulator"
key="Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$app"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
# A Windows build that has not been made yet skips the check (status 77), and says so.
for f in "$setup" "$zip" "$exe"; do
    if [[ ! -f $f ]]; then
        echo "SKIP: $f is missing: scripts/build-windows.sh makes it"
        exit 77
    fi
done
shopt -s nullglob
older_setups=("$windows"/packaging/windows/older/crunchlet-*-windows-x64-setup.exe)
shopt -u nullglob

work=$(mktemp -d)
pids=()
cleanup() {
    if [[ -n ${WINEPREFIX:-} ]]; then
        "$wineserver" -k 2>/dev/null || true
    fi
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf -- "$work"
}
trap cleanup EXIT

# poll SECONDS COMMAND...
source "$(dirname "${BASH_SOURCE[0]}")/poll.sh"

# --- What a program file says about itself ----------------------------------------------------
report() { "$pe_report" "$1"; }

check_exe() {
    local facts minimum name
    facts=$(report "$exe")
    minimum=$(sed -n 's/^CRUNCHLET_WINDOWS_MINIMUM:[A-Z]*=//p' "$windows/CMakeCache.txt")
    [[ -n $minimum ]] || fail "no CRUNCHLET_WINDOWS_MINIMUM in $windows/CMakeCache.txt"
    local table=${BASH_SOURCE[0]%/*}/windows-imports.txt
    local dll fn newer=() unknown=()
    while read -r _ dll fn; do
        local row
        row=$(awk -v d="$dll" -v f="$fn" 'tolower($1) == tolower(d) && $2 == f {print $3}' "$table")
        if [[ -z $row ]]; then
            unknown+=("$dll!$fn")
        elif [[ $(printf '%s\n%s\n' "$row" "$minimum" | sort -V | tail -1) != "$minimum" ]]; then
            newer+=("$dll!$fn ($row)")
        fi
    done < <(grep -E '^(delay-)?import ' <<<"$facts")
    ((${#unknown[@]} == 0)) ||
        fail "imports not in windows-imports.txt (look up their minimum Windows): ${unknown[*]}"
    ((${#newer[@]} == 0)) || fail "imports newer than Windows $minimum: ${newer[*]}"
    for name in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT TERMINAL_SERVER_AWARE; do
        grep -q "^characteristics.* $name\b" <<<"$facts" || fail "crunchlet.exe lacks $name"
    done
    grep -qx "icon 256 128 64 48 40 32 24 20 16" <<<"$facts" ||
        fail "icon sizes: $(grep '^icon' <<<"$facts")"
    grep -q 'requestedExecutionLevel level="asInvoker"' <<<"$facts" || fail "manifest: not asInvoker"
    grep -q '<dpiAwareness[^>]*>PerMonitorV2' <<<"$facts" || fail "manifest: not per-monitor v2"
    grep -qx "version FileVersion $version" <<<"$facts" || fail "version: $(grep '^version' <<<"$facts")"
    echo "crunchlet.exe: $(grep -c '^import' <<<"$facts") imports, none newer than Windows $minimum"
}

# check_setup_file FILE VERSION: the version information and manifest of an installer.
check_setup_file() {
    local facts
    facts=$(report "$1")
    local lines=(
        "fixed-version $2.0"
        "version CompanyName The Crunchlet Simulator developers"
        "version FileDescription $app Setup"
        "version FileVersion $2"
        "version LegalCopyright Copyright (c) $(sed -n 's/^Copyright (c) //p' "${BASH_SOURCE[0]%/*}/../../LICENSE")"
        "version OriginalFilename crunchlet-$2-windows-x64-setup.exe"
        "version ProductName $app"
        "version ProductVersion $2"
    )
    local line
    for line in "${lines[@]}"; do
        grep -qxF "$line" <<<"$facts" || fail "$1: no '$line' in: $(grep version <<<"$facts")"
    done
    grep -q 'requestedExecutionLevel level="asInvoker"' <<<"$facts" || fail "$1 asks for elevation"
    ! grep -q 'requireAdministrator\|highestAvailable' <<<"$facts" || fail "$1 asks for elevation"
    grep -q '<dpiAware[^>]*>true</dpiAware>' <<<"$facts" || fail "$1 is not DPI aware"
    grep -qx "icon 256 128 64 48 40 32 24 20 16" <<<"$facts" || fail "$1: $(grep '^icon' <<<"$facts")"
}

check_setup() {
    check_setup_file "$setup" "$version"
    ((${#older_setups[@]} == 1)) || fail "no older installer in $windows/packaging/windows/older"
    local older=${older_setups[0]##*/crunchlet-}
    check_setup_file "${older_setups[0]}" "${older%%-*}"
    echo "setup.exe: version $version, asInvoker, DPI aware ($(stat -c %s "$setup") bytes)"
}

check_zip() {
    (cd "$work" && cmake -E tar xf "$zip")
    [[ -f $work/crunchlet.exe && -f $work/LICENSE.txt ]] || fail "zip holds: $(cmake -E tar tf "$zip")"
    [[ $(cmake -E tar tf "$zip" | wc -l) -eq 2 ]] || fail "zip holds more: $(cmake -E tar tf "$zip")"
    cmp -s "$work/crunchlet.exe" "$exe" || fail "the zip's program is not the one built"
    echo "zip: crunchlet.exe ($(stat -c %s "$exe") bytes) and LICENSE.txt"
}

# --- Wine ------------------------------------------------------------------------------------
# A copy of the test prefix (its files linked, the registry copied: the part Wine writes), an
# X server, a session bus, an empty HOME.
start_wine() {
    local template=$windows/wineprefix
    [[ -f $template/.crunchlet-ready ]] || fail "no Wine prefix in $template (test wine.prefix)"
    export WINEPREFIX=$work/prefix WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
    cp -al -- "$template" "$WINEPREFIX"
    local f
    for f in "$template"/*.reg; do
        cp --remove-destination -- "$f" "$WINEPREFIX/"
    done
    export HOME=$work/home
    mkdir -- "$HOME"
    unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR
    # A session bus of the check's own: with none named, a D-Bus client autolaunches one
    # (dbus-x11's dbus-launch), which writes its address into $HOME/.dbus and outlives the check.
    # It starts no services (no service folders): the desktop's (gvfsd, say) would write into
    # HOME.
    cat >"$work/bus.conf" <<BUS
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=$work</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
BUS
    dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile --print-address=3 \
        3>"$work/bus" 2>"$work/bus.log" &
    pids+=($!)
    poll 20 test -s "$work/bus" || fail "no session bus"
    DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus")
    export DBUS_SESSION_BUS_ADDRESS
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
    pids+=($!)
    poll 20 test -s "$work/display" || fail "Xvfb did not start"
    DISPLAY=:$(<"$work/display")
    export DISPLAY
    user=$(id -un)
    drive=$WINEPREFIX/drive_c
    temp_before=$(temp_listing)
}

# What the user's temporary folder (%TEMP%) holds.
temp_listing() {
    find "$drive/users/$user/Temp" -mindepth 1 -printf '%P\n' 2>/dev/null | LC_ALL=C sort
}

# The Windows path as a path here: C:\x\y -> $drive/x/y.
unix_path() {
    local p=${1#[Cc]:\\}
    echo "$drive/${p//\\//}"
}

wine() { "$wine64" "$@"; }

# run_command_line LINE: runs a command line as Windows would, "C:\...\prog.exe" args, the
# arguments unquoted as written (Wine quotes an argument with a space, which would change
# "_?=C:\Program Files\..." into something else).
run_command_line() {
    [[ $1 =~ ^\"([^\"]+)\"(.*)$ ]] || fail "not a quoted command line: $1"
    local program=${BASH_REMATCH[1]} rest=${BASH_REMATCH[2]} args
    read -ra args <<<"$rest"
    wine "$program" "${args[@]}"
}

# entry HIVE: reads the uninstall entry of HIVE (HKCU or HKLM) into type[NAME] and data[NAME];
# fails (status 1) when there is none.
declare -A type data
entry() {
    type=() data=()
    local text line
    text=$(wine reg query "$1\\$key" 2>/dev/null | tr -d '\r') || return 1
    while IFS= read -r line; do
        if [[ $line =~ ^\ {4}(.+)\ {4}(REG_[A-Z_]+)(\ {4}(.*))?$ ]]; then
            type[${BASH_REMATCH[1]}]=${BASH_REMATCH[2]}
            data[${BASH_REMATCH[1]}]=${BASH_REMATCH[4]}
        fi
    done <<<"$text"
}

# check_entry HIVE FOLDER VERSION SWITCH: the entry among the installed programs, each value
# with its type, and nothing else.
check_entry() {
    local hive=$1 dir=$2 want_version=$3 switch=$4
    entry "$hive" || fail "no entry in $hive"
    local -A want=(
        [DisplayName]="REG_SZ|$app"
        [DisplayVersion]="REG_SZ|$want_version"
        [DisplayIcon]="REG_SZ|$dir\\crunchlet.exe,0"
        [Publisher]="REG_SZ|The Crunchlet Simulator developers"
        [InstallLocation]="REG_SZ|$dir"
        [UninstallString]="REG_SZ|\"$dir\\Uninstall.exe\" $switch"
        [QuietUninstallString]="REG_SZ|\"$dir\\Uninstall.exe\" $switch /S _?=$dir"
        [NoModify]="REG_DWORD|0x1"
        [NoRepair]="REG_DWORD|0x1"
    )
    local name
    for name in "${!want[@]}"; do
        [[ "${type[$name]:-}|${data[$name]:-}" == "${want[$name]}" ]] ||
            fail "$hive $name is '${type[$name]:-} ${data[$name]:-}', want '${want[$name]/|/ }'"
    done
    for name in URLInfoAbout HelpLink; do
        [[ ${type[$name]:-} == REG_SZ && ${data[$name]:-} == https://* ]] ||
            fail "$hive $name is '${type[$name]:-} ${data[$name]:-}', want an https address"
    done
    # The size in KB, as Windows shows it: what the folder holds.
    [[ ${type[EstimatedSize]:-} == REG_DWORD ]] || fail "EstimatedSize is '${type[EstimatedSize]:-}'"
    local kb=$((data[EstimatedSize])) bytes
    bytes=$(find "$(unix_path "$dir")" -type f -printf '%s\n' | awk '{ n += $1 } END { print n }')
    ((kb * 1024 <= bytes + 1024 && bytes <= kb * 1024 + 1024)) ||
        fail "EstimatedSize $kb KB, but the folder holds $bytes bytes"
    ((${#type[@]} == 12)) || fail "$hive holds other values too: ${!type[*]}"
}

# Where a scope puts things.
user_programs() { echo "$drive/users/$user/AppData/Local/Programs/$app"; }
machine_programs() { echo "$drive/Program Files/$app"; }
user_start_menu() { echo "$drive/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu"; }
machine_start_menu() { echo "$drive/ProgramData/Microsoft/Windows/Start Menu"; }

# check_installed FOLDER START-MENU PROGRAM: the folder holds the program (the very file
# PROGRAM), the licence and the uninstaller, nothing else; the Start menu one shortcut,
# straight under Programs.
check_installed() {
    local dir=$1 menu=$2 program=$3
    [[ -d $dir ]] || fail "not installed in $dir"
    local held
    held=$(find "$dir" -mindepth 1 -printf '%P\n' | LC_ALL=C sort | tr '\n' ' ')
    [[ $held == "LICENSE.txt Uninstall.exe crunchlet.exe " ]] || fail "$dir holds: $held"
    cmp -s -- "$dir/crunchlet.exe" "$program" || fail "$dir/crunchlet.exe is not $program"
    # Not piped into grep -q, which stops reading at the first match: the report, cut short by
    # SIGPIPE, would fail the pipeline (pipefail).
    grep -q 'requestedExecutionLevel level="asInvoker"' <<<"$(report "$dir/Uninstall.exe")" ||
        fail "the uninstaller asks for elevation"
    [[ -f $menu/Programs/$app.lnk ]] || fail "no shortcut $menu/Programs/$app.lnk"
    local ours
    ours=$(find "$menu" -iname '*crunchlet*' -o -iname '*uninstall*')
    [[ $ours == "$menu/Programs/$app.lnk" ]] || fail "in the Start menu: $ours"
}

# No file, shortcut or registry key that names the program anywhere in the prefix, nothing new
# in %TEMP%, and HOME as empty as it started. Waits for every Wine process first: an uninstaller that ran in place
# leaves a copy of itself to remove its own file.
check_nothing_left() {
    "$wineserver" -w
    local left
    left=$(find "$drive" -iname '*crunchlet*' -o -ipath "*/$app")
    [[ -z $left ]] || fail "left behind: $left"
    left=$(grep -il crunchlet "$WINEPREFIX"/*.reg || true)
    [[ -z $left ]] || fail "registry keys left behind: $(grep -ih crunchlet "$WINEPREFIX"/*.reg)"
    left=$(find "$HOME" -mindepth 1)
    [[ -z $left ]] || fail "Wine wrote into the home folder: $left"
    left=$(comm -13 <(echo "$temp_before") <(temp_listing))
    [[ -z $left ]] || fail "left behind in %TEMP%: $left"
}

# uninstall HIVE: the entry's QuietUninstallString, which must succeed.
uninstall() {
    entry "$1" || fail "no entry in $1 to uninstall"
    local line=${data[QuietUninstallString]} status=0
    run_command_line "$line" || status=$?
    ((status == 0)) || fail "$line ended with $status"
}

install() {
    local status=0
    wine "$@" || status=$?
    ((status == 0)) || fail "$* ended with $status"
}

older_setup() {
    ((${#older_setups[@]} == 1)) || fail "no older installer in $windows/packaging/windows/older"
    local name=${older_setups[0]##*/crunchlet-}
    older_version=${name%%-*}
    older_exe=$windows/packaging/windows/older/payload/crunchlet.exe
}

# start_program WINDOWS-PATH: starts the program and waits for its chip; leaves the Wine
# process's id in program_pid.
start_program() {
    wine "$1" &
    program_pid=$!
    pids+=("$program_pid")
    poll 30 chip_shown || fail "the program shows no chip"
}
chip_shown() { xdotool search --onlyvisible --name "^$app\$" >/dev/null 2>&1; }
chip_gone() { ! chip_shown; }

# hold_chip_left_of WINDOW: presses the travelling chip, drags it left of WINDOW (to the
# screen's left edge where there is no room) and keeps the button down there: a held chip
# stays still. Where a chip passes over another Wine window, Wine leaves that window's covered
# part unpainted, so a page the chip travels over never holds still for its picture (at 150 %
# a chip crosses the uninstaller's page nearly all the time).
hold_chip_left_of() {
    local chip try X Y WIDTH HEIGHT SCREEN WINDOW before left
    eval "$(xdotool getwindowgeometry --shell "$1")"
    left=$X
    chip=$(xdotool search --onlyvisible --name "^$app\$" | head -1)
    [[ -n $chip ]] || return 1
    # A press that the program took too long to stop the chip under (a loaded machine) is let go
    # and made again, a counted retry.
    for try in 1 2 3; do
        ((try == 1)) || retry "holding the chip" "it did not stand still within 3 s of the press"
        eval "$(xdotool getwindowgeometry --shell "$chip")"
        # The middle of the picture, a third of the way down: the chip is still there a step or
        # two further on.
        xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 3)) mousedown 1
        # Held once it stands still for 0.3 s (a travelling chip moves every 16 ms); on a busy
        # machine the program may take a while to stop it.
        local still=0 deadline=$((SECONDS + 3)) now
        before=$(xdotool getwindowgeometry "$chip" | sed -n 2p)
        while ((SECONDS < deadline)); do
            sleep 0.3
            now=$(xdotool getwindowgeometry "$chip" | sed -n 2p)
            [[ $now == "$before" ]] && still=1 && break
            before=$now
        done
        if ((still)); then
            eval "$(xdotool getwindowgeometry --shell "$chip")"
            local to=$((left - WIDTH - 1))
            ((to >= 0)) || to=0
            xdotool mousemove_relative -- $((to - X)) 0
            return 0
        fi
        xdotool mouseup 1
    done
    return 1
}

# program_ended STATUS: the program started by start_program has ended with STATUS.
program_ended() {
    local status=0
    poll 60 program_gone || fail "the program still runs"
    wait "$program_pid" || status=$?
    ((status == $1)) || fail "the program ended with status $status, want $1"
}
program_gone() { ! kill -0 "$program_pid" 2>/dev/null; }

check_per_user() {
    install "$setup" /S
    local dir
    dir="C:\\users\\$user\\AppData\\Local\\Programs\\$app"
    check_installed "$(user_programs)" "$(user_start_menu)" "$exe"
    check_entry HKCU "$dir" "$version" /CurrentUser
    ! entry HKLM || fail "an entry in HKLM too"
    [[ ! -e $(machine_programs) ]] || fail "something in Program Files"
    uninstall HKCU
    check_nothing_left
    echo "per user: into $dir and out again, without elevation"
}

check_per_machine() {
    install "$setup" /S /AllUsers
    check_installed "$(machine_programs)" "$(machine_start_menu)" "$exe"
    check_entry HKLM "C:\\Program Files\\$app" "$version" /AllUsers
    ! entry HKCU || fail "an entry in HKCU too"
    [[ ! -e $(user_programs) ]] || fail "something in the user's programs folder"
    uninstall HKLM
    check_nothing_left
    echo "per machine: into Program Files and out again"
}

check_upgrade() {
    older_setup
    install "${older_setups[0]}" /S
    local dir="C:\\users\\$user\\AppData\\Local\\Programs\\$app"
    check_installed "$(user_programs)" "$(user_start_menu)" "$older_exe"
    check_entry HKCU "$dir" "$older_version" /CurrentUser
    install "$setup" /S
    check_installed "$(user_programs)" "$(user_start_menu)" "$exe"
    check_entry HKCU "$dir" "$version" /CurrentUser
    grep -qx "version FileVersion $version" <<<"$(report "$(user_programs)/crunchlet.exe")" ||
        fail "the installed program is not version $version"
    uninstall HKCU
    check_nothing_left
    echo "upgrade: $older_version to $version in place"
}

check_custom_folder() {
    older_setup
    install "${older_setups[0]}" /S '/D=C:\Games\Crunchlet'
    check_installed "$drive/Games/Crunchlet" "$(user_start_menu)" "$older_exe"
    # The upgrade goes where the installed copy is.
    install "$setup" /S
    check_installed "$drive/Games/Crunchlet" "$(user_start_menu)" "$exe"
    check_entry HKCU 'C:\Games\Crunchlet' "$version" /CurrentUser
    [[ ! -e $(user_programs) ]] || fail "the upgrade went into $(user_programs) too"
    # Another folder given: the copy moves there.
    install "$setup" /S '/D=C:\Toys\Crunchlet' 'Simulator'
    check_installed "$drive/Toys/Crunchlet Simulator" "$(user_start_menu)" "$exe"
    check_entry HKCU 'C:\Toys\Crunchlet Simulator' "$version" /CurrentUser
    [[ ! -e $drive/Games/Crunchlet ]] || fail "left in C:\\Games\\Crunchlet: $(ls -A "$drive/Games/Crunchlet")"
    uninstall HKCU
    rmdir -- "$drive/Games" # made by the first installation, and not ours to remove
    check_nothing_left
    echo "custom folder: kept by an upgrade, moved by another /D="
}

check_upgrade_running() {
    older_setup
    install "${older_setups[0]}" /S
    start_program "C:\\users\\$user\\AppData\\Local\\Programs\\$app\\crunchlet.exe"
    install "$setup" /S
    program_ended 0
    check_installed "$(user_programs)" "$(user_start_menu)" "$exe"
    check_entry HKCU "C:\\users\\$user\\AppData\\Local\\Programs\\$app" "$version" /CurrentUser
    uninstall HKCU
    check_nothing_left
    echo "upgrade while it runs: closed with status 0, replaced"
}

check_uninstall_running() {
    install "$setup" /S /AllUsers
    start_program "C:\\Program Files\\$app\\crunchlet.exe"
    uninstall HKLM
    program_ended 0
    check_nothing_left
    echo "uninstall while it runs: closed with status 0, nothing left"
}

check_in_use() {
    older_setup
    install "${older_setups[0]}" /S
    # A program of another kind under the program's name: it has no window the installer can
    # ask to close, and while it runs its file cannot be replaced or removed.
    local dir before
    dir=$(user_programs)
    cp -- "$drive/windows/system32/notepad.exe" "$dir/crunchlet.exe"
    start_notepad "C:\\users\\$user\\AppData\\Local\\Programs\\$app\\crunchlet.exe"
    before=$(installed_state)
    local status=0
    wine "$setup" /S || status=$?
    ((status == 2)) || fail "the upgrade ended with $status, want 2"
    [[ $(installed_state) == "$before" ]] || fail "the failed upgrade changed the installed copy"
    entry HKCU
    status=0
    run_command_line "${data[QuietUninstallString]}" || status=$?
    ((status == 2)) || fail "the uninstaller ended with $status, want 2"
    [[ $(installed_state) == "$before" ]] || fail "the failed uninstaller changed the installed copy"
    wine taskkill /f /im crunchlet.exe >/dev/null
    wait "$program_pid" 2>/dev/null || true
    uninstall HKCU
    check_nothing_left
    echo "in use: the upgrade and the uninstaller fail with 2 and change nothing"
}
# The files of the per-user folder and Start menu, and the entry, as text to compare.
installed_state() {
    (cd "$(user_programs)" && md5sum -- *)
    find "$(user_start_menu)" -iname '*crunchlet*'
    wine reg query "HKCU\\$key"
}
start_notepad() {
    wine "$1" &
    program_pid=$!
    pids+=("$program_pid")
    poll 30 xdotool search --onlyvisible --name 'Notepad' >/dev/null || fail "no Notepad"
}

# A window manager, which gives Wine's windows the keyboard focus; with a HOME of its own, since
# openbox keeps a log in ~/.cache.
start_window_manager() {
    mkdir -p -- "$work/wm"
    HOME=$work/wm openbox --sm-disable >"$work/wm.log" 2>&1 &
    pids+=($!)
    # Ready once it says it activates windows, as the pages' keys need (xdotool windowactivate
    # refuses otherwise).
    poll 60 manager_ready ||
        fail "openbox did not start on $DISPLAY: $(<"$work/wm.log"); _NET_SUPPORTED:" \
            "$(xprop -root _NET_SUPPORTED 2>&1 | head -c 300)"
}
manager_ready() { xprop -root _NET_SUPPORTED 2>/dev/null | grep -q _NET_ACTIVE_WINDOW; }

# retry WHAT WHY: counts a retry of WHAT and prints it; fails once more than two were needed.
declare -A retries
retry() {
    retries[$1]=$((${retries[$1]:-0} + 1))
    ((retries[$1] <= 2)) || fail "$1: no retry left (at most 2): $2"
    echo "retry ${retries[$1]} of at most 2 ($1): $2" >&2
}

# Presses Return on the error box until it goes: on a loaded machine Wine now and then loses a
# key, and Return is pressed again (a counted retry) when the box is still there 10 s later.
dismiss_error_box() {
    local box
    while box=$(xdotool search --onlyvisible --name '^Application Error$' | head -1) &&
        [[ -n $box ]]; do
        press "$box" Return
        poll 10 no_error_box && return 0
        retry "Return on the error box" "the box still shows 10 s after it"
    done
}
no_error_box() { [[ -z $(xdotool search --onlyvisible --name '^Application Error$' | head -1) ]]; }

check_start_failure() {
    # A chip picture that cannot be decoded: a copy of the program whose embedded PNG has lost
    # its signature. The "Application Error" box, the report on stderr too, status 1.
    start_window_manager
    local offset status=0
    offset=$(report "$exe" | awk '$1 == "rcdata" && $2 == "CHIP" { print $3 }')
    [[ -n $offset ]] || fail "no CHIP picture in crunchlet.exe"
    mkdir -- "$work/broken"
    cp -- "$exe" "$work/broken/crunchlet.exe"
    printf 'NOTAPNG!' | dd of="$work/broken/crunchlet.exe" bs=1 seek="$offset" conv=notrunc status=none
    wine "$work/broken/crunchlet.exe" 2>"$work/stderr" &
    program_pid=$!
    pids+=("$program_pid")
    poll 30 xdotool search --onlyvisible --name '^Application Error$' >/dev/null ||
        fail "no error box for a picture that cannot be decoded; stderr: $(<"$work/stderr")"
    dismiss_error_box
    program_ended 1
    local err
    err=$(tr -d '\r' <"$work/stderr")
    if ! grep -qx 'Exception EInvalidGraphic in module crunchlet.exe at [0-9A-F]\{8\}\.' <<<"$err" ||
        ! grep -qx 'The chip picture cannot be decoded (WIC error 0x[0-9A-F]\{8\}).' <<<"$err"; then
        fail "stderr: $err"
    fi
    # No display driver: no window at all can be made, and the report says so on stderr.
    "$wineserver" -k
    "$wineserver" -w
    DISPLAY='' wine "$exe" 2>"$work/stderr" || status=$?
    ((status == 1)) || fail "without a display the program ended with $status, want 1"
    err=$(tr -d '\r' <"$work/stderr")
    grep -qx 'Exception EOSError in module crunchlet.exe at [0-9A-F]\{8\}\.' <<<"$err" ||
        fail "stderr without a display: $err"
    check_nothing_left
    echo "start failures: the error box and stderr, status 1"
}

# --- The pages ---------------------------------------------------------------------------------
# shot WINDOW NAME: waits until WINDOW shows something new (not the last page's picture) and
# holds still, then saves it as NAME.png.
shot() {
    local window=$1 name=$2 file=$pages/$2.png a b deadline=$((SECONDS + 60))
    local failed=0 changed=0 same=0
    while ((SECONDS < deadline)); do
        a=$(set -o pipefail; import -window "$window" rgb:- 2>/dev/null | md5sum) || a=
        sleep 0.3
        b=$(set -o pipefail; import -window "$window" rgb:- 2>/dev/null | md5sum) || b=
        if [[ -z $a || -z $b ]]; then
            ((++failed))
        elif [[ $a != "$b" ]]; then
            ((++changed))
        elif [[ $a == "${last_page:-}" ]]; then
            ((++same))
        else
            import -window "$window" "$file"
            last_page=$a
            return 0
        fi
    done
    import -window root "$pages/$name-never-settled.png" || true
    import -window "$window" "$pages/$name-never-settled-window.png" || true
    sleep 1
    import -window root "$pages/$name-never-settled-1s.png" || true
    fail "page $name never settled: of its pairs of pictures $failed could not be taken, $changed" \
        "differed and $same showed the last page (the screen: $pages/$name-never-settled.png," \
        "a second later: $name-never-settled-1s.png; the window: $name-never-settled-window.png)"
}

# press WINDOW KEY: the key, to the window (a window manager gives it the focus).
press() { xdotool windowactivate --sync "$1" key --clearmodifiers "$2"; }

# picture_page WINDOW: the welcome and finish pages have the picture on the left, blue.
picture_page() {
    local pixel
    pixel=$(import -window "$1" -crop 1x1+8+8 txt:- 2>/dev/null | sed -n '2s/.*#\([0-9A-F]\{6\}\).*/\1/p')
    [[ -n $pixel ]] && ((16#${pixel:4:2} > 16#${pixel:0:2} + 0x30))
}

check_wizard() {
    local scale=${1:-100}
    if ((scale != 100)); then
        # The system's scale as winecfg sets it, before any Wine program runs.
        local reg=$WINEPREFIX/user.reg
        awk -v dpi="$(printf '%08x' $((96 * scale / 100)))" '
            desktop && /^#time=/ { print; print "\"LogPixels\"=dword:" dpi; desktop = 0; next }
            desktop { print "\"LogPixels\"=dword:" dpi; desktop = 0 }
            { print }
            /^\[Control Panel\\\\Desktop\]/ { desktop = 1 }
        ' "$reg" >"$reg.new"
        mv -- "$reg.new" "$reg"
        grep -q '^"LogPixels"' "$reg" || fail "no desktop settings in $reg"
    fi
    pages=$out/$scale
    rm -rf -- "$pages"
    mkdir -p -- "$pages"
    # A compositor too, so that a picture of a page is the page alone, not the chip that
    # travels over it once the finish page has started the program.
    start_window_manager
    HOME=$work/wm picom --config /dev/null --backend xrender >/dev/null 2>&1 &
    pids+=($!)
    wine "$setup" &
    local setup_pid=$!
    pids+=("$setup_pid")
    local window
    poll 60 xdotool search --onlyvisible --name "^$app Setup\$" >/dev/null || fail "no installer"
    window=$(xdotool search --onlyvisible --name "^$app Setup\$" | head -1)
    shot "$window" 1-welcome
    press "$window" Return
    shot "$window" 2-licence
    press "$window" Return # Next: the licence is shown, not to be accepted
    shot "$window" 3-users
    press "$window" Return # only for me
    shot "$window" 4-folder
    press "$window" Return # Install
    poll 60 picture_page "$window" || fail "no finish page"
    shot "$window" 5-finish
    press "$window" Return # Finish, with "Start Crunchlet Simulator now" ticked
    wait "$setup_pid" || fail "the installer ended with $?"
    poll 30 chip_shown || fail "the finish page started no program"
    check_installed "$(user_programs)" "$(user_start_menu)" "$exe"
    check_entry HKCU "C:\\users\\$user\\AppData\\Local\\Programs\\$app" "$version" /CurrentUser
    # The uninstaller as Apps & features starts it: it copies itself away and runs from there.
    run_command_line "${data[UninstallString]}"
    # (NSIS ends this title with a space.)
    poll 60 xdotool search --onlyvisible --name "^$app Uninstall" >/dev/null ||
        fail "no uninstaller window"
    window=$(xdotool search --onlyvisible --name "^$app Uninstall" | head -1)
    last_page=
    hold_chip_left_of "$window" || fail "the running chip could not be held"
    shot "$window" 6-uninstall
    xdotool mouseup 1
    press "$window" Return # Uninstall
    shot "$window" 7-uninstalled
    press "$window" Return # Close
    poll 30 chip_gone || fail "the uninstaller left the program running"
    check_nothing_left
    echo "wizard at $scale %: every page in $pages"
}

case $check in
exe) check_exe ;;
setup) check_setup ;;
zip) check_zip ;;
*)
    start_wine
    case $check in
    per-user) check_per_user ;;
    per-machine) check_per_machine ;;
    upgrade) check_upgrade ;;
    custom-folder) check_custom_folder ;;
    upgrade-running) check_upgrade_running ;;
    uninstall-running) check_uninstall_running ;;
    in-use) check_in_use ;;
    start-failure) check_start_failure ;;
    wizard) check_wizard 100 ;;
    wizard-150) check_wizard 150 ;;
    *) fail "no check $check" ;;
    esac
    ;;
esac
