#!/usr/bin/env bash
# The Windows packages under Wine, in a scratch copy of the test Wine prefix:
#
#   check-windows-packages.sh SETUP.EXE ZIP PREFIX
#
# The installer installs silently (the program, the licence, a Start-menu shortcut, an entry
# among the installed programs) the same program the zip holds, and its uninstaller, run
# silently, takes all of it away again.
set -euo pipefail
setup=$1 zip=$2 template=$3
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
for f in "$setup" "$zip"; do
    [[ -f $f ]] || fail "$f is missing: scripts/build-windows.sh makes it"
done
wine64=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
cleanup() {
    "$wineserver" -k 2>/dev/null || true
    rm -rf -- "$work"
}
trap cleanup EXIT
# The files of the prefix linked, the registry (which Wine writes) copied.
cp -al -- "$template" "$WINEPREFIX"
for f in "$template"/*.reg; do
    cp --remove-destination -- "$f" "$WINEPREFIX/"
done

# The zip: the program and the licence, nothing else.
(cd "$work" && cmake -E tar xf "$zip")
[[ -f $work/crunchlet.exe && -f $work/LICENSE.txt ]] || fail "zip holds: $(cmake -E tar tf "$zip")"
[[ $(cmake -E tar tf "$zip" | wc -l) -eq 2 ]] || fail "zip holds more: $(cmake -E tar tf "$zip")"

"$wine64" "$setup" /S
"$wineserver" -w
dir="$WINEPREFIX/drive_c/Program Files/Crunchlet Simulator"
[[ -d $dir ]] || fail "nothing in Program Files: $(ls "$WINEPREFIX/drive_c/Program Files")"
cmp -- "$dir/crunchlet.exe" "$work/crunchlet.exe" || fail "installed program differs from the zip's"
[[ -f $dir/LICENSE.txt ]] || fail "no licence installed"
[[ -f $dir/Uninstall.exe ]] || fail "no uninstaller"
shortcuts=$(find "$WINEPREFIX/drive_c" -path '*Start Menu/Programs/*' -name 'Crunchlet Simulator.lnk')
[[ -n $shortcuts ]] || fail "no Start-menu shortcut"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Crunchlet Simulator'
"$wine64" reg query "$key" /v DisplayName | grep -q "Crunchlet Simulator" ||
    fail "no entry among the installed programs"

# The uninstaller copies itself away and runs from there: wait for every process to end.
"$wine64" "C:\\Program Files\\Crunchlet Simulator\\Uninstall.exe" /S
"$wineserver" -w
[[ ! -e $dir ]] || fail "left behind: $(ls -A "$dir")"
while read -r link; do
    [[ ! -e $link ]] || fail "shortcut left behind: $link"
done <<<"$shortcuts"
if "$wine64" reg query "$key" >/dev/null 2>&1; then
    fail "still among the installed programs"
fi
echo "installed and uninstalled silently"
