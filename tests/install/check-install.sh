#!/usr/bin/env bash
# Checks what an install and the Debian package put on a machine.
#
#   check-install.sh CHECK BUILD_DIR SOURCE_DIR
#
#   desktop-entry  desktop-file-validate on the menu entry
#   metainfo       appstreamcli validate --pedantic on the AppStream metainfo the build
#                  generates; its newest release is the project's version and its file name
#                  follows its id; a configure without addresses leaves them out, one with them
#                  puts them in, and a bad address stops the configure
#   package-build  scripts/package-deb.sh into BUILD_DIR: the build for the Debian package,
#                  which the checks deb and lintian take as their BUILD_DIR
#   lintian        lintian on the package: no error or warning, and none of the tags that
#                  Debian's flags and strip take away
#   tree           cmake --install into a scratch DESTDIR: exactly the expected files with their
#                  modes, icons of the size their folder says, the menu entry and the metainfo
#                  naming files that are installed (appstreamcli validate-tree), and a manual
#                  page that renders cleanly and carries the release date of the metainfo
#   deb            cpack -G DEB in the package build: control data, contents, cpack's report of
#                  every placeholder
#                  in the package, and the packaged program itself: found by name on Debian's
#                  user PATH, it fails cleanly without a display, and on its own Xvfb each menu
#                  entry's command line shows the expected number of chips, windows of the
#                  class the menu entry names
#
# CTest passes the project's version and install folders in CRUNCHLET_VERSION,
# CRUNCHLET_PROGRAMDIR, CRUNCHLET_DATADIR, CRUNCHLET_MANDIR, CRUNCHLET_DOCDIR and
# CRUNCHLET_BOXDIR; the package's own folders are Debian's (/usr/games, the library folder of the
# architecture), and it has a changelog. Every run works
# in a temporary folder of its own and starts its own X server, so checks may run in parallel.
set -euo pipefail

usage() {
    echo "usage: $0 desktop-entry|metainfo|tree|package-build|lintian|deb BUILD_DIR SOURCE_DIR" >&2
    exit 2
}
[[ $# -eq 3 ]] || usage
check=$1
build=$(realpath -m -- "$2")
src=$(realpath -- "$3")
version=${CRUNCHLET_VERSION:?CRUNCHLET_VERSION must hold the project version}
programdir=${CRUNCHLET_PROGRAMDIR:-bin}
datadir=${CRUNCHLET_DATADIR:-share}
mandir=${CRUNCHLET_MANDIR:-share/man}
docdir=${CRUNCHLET_DOCDIR:-share/doc/crunchlet}
boxdir=${CRUNCHLET_BOXDIR:-lib/crunchlet}

metainfo_id=io.github.crunchlet.simulator
metainfo_file=$metainfo_id.metainfo.xml
desktop_file=$metainfo_id.desktop
icon_sizes=(16 32 48 64 128 256)

# Every file an install puts down, as "MODE PATH" with PATH under the install prefix; nothing
# else may appear (the tests' helper programs in particular are never installed).
expect_files() {
    expected=(
        "755 $programdir/crunchlet"
        "755 $programdir/crunchlet-stop"
        "644 $boxdir/crunchlet-box.so"
        "644 $datadir/applications/$desktop_file"
        "644 $datadir/metainfo/$metainfo_file"
        "644 $datadir/icons/hicolor/scalable/apps/crunchlet.svg"
        "644 $mandir/man6/crunchlet.6.gz"
        "644 $mandir/man6/crunchlet-stop.6.gz"
        "644 $docdir/copyright"
    )
    local size
    for size in "${icon_sizes[@]}"; do
        expected+=("644 $datadir/icons/hicolor/${size}x$size/apps/crunchlet.png")
    done
}
expect_files
# The package's folders, and its changelog.
expect_package_files() {
    programdir=games
    boxdir=lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/crunchlet
    expect_files
    expected+=("644 $docdir/changelog.gz")
}

work=$(mktemp -d "${TMPDIR:-/tmp}/crunchlet-install.XXXXXX")
started=() # processes this script started, ended on the way out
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
need() {
    local tool
    for tool; do
        command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps.sh test installs it)"
    done
}

# poll SECONDS COMMAND...
source "$(dirname "${BASH_SOURCE[0]}")/poll.sh"

# desktop_key FILE GROUP KEY: the value of KEY in the group [GROUP] of a desktop entry.
desktop_key() {
    awk -v group="[$2]" -v key="$3" '
        /^\[/ { inside = ($0 == group); next }
        inside && index($0, key "=") == 1 { print substr($0, length(key) + 2); exit }
    ' "$1"
}

# compare_tree ROOT PREFIX: the files and links under ROOT are exactly the expected ones,
# installed under PREFIX, with the expected modes.
compare_tree() {
    local root=$1 prefix=$2 entry
    for entry in "${expected[@]}"; do
        printf '%s %s/%s\n' "${entry%% *}" "$prefix" "${entry#* }"
    done | sort >"$work/files.expected"
    (cd "$root" && find . \( -type f -o -type l \) -printf '%m %P\n') | sort >"$work/files.found"
    diff -u --label expected --label installed "$work/files.expected" "$work/files.found" ||
        fail "the installed files differ from the expected ones (see above)"
}

# fits_together ROOT: the programs and icons that the menu entry and the metainfo name are
# installed, and every icon is a picture of the size its folder says. ROOT is the install
# prefix.
fits_together() {
    local root=$1 size kind entry icon group program provided
    for size in "${icon_sizes[@]}"; do
        kind=$(file -b "$root/$datadir/icons/hicolor/${size}x$size/apps/crunchlet.png")
        [[ $kind == "PNG image data, $size x $size,"* ]] ||
            fail "icon in ${size}x$size is: $kind"
    done
    kind=$(file -b "$root/$datadir/icons/hicolor/scalable/apps/crunchlet.svg")
    [[ $kind == SVG* ]] || fail "scalable icon is: $kind"

    entry=$root/$datadir/applications/$desktop_file
    icon=$(desktop_key "$entry" "Desktop Entry" Icon)
    [[ -f $root/$datadir/icons/hicolor/scalable/apps/$icon.svg ]] ||
        fail "the menu entry's icon '$icon' is not installed"
    for group in "Desktop Entry" "Desktop Action five-chips" "Desktop Action stop"; do
        program=$(desktop_key "$entry" "$group" Exec)
        program=${program%% *}
        [[ -x $root/$programdir/$program ]] || fail "[$group] runs '$program', which is not installed"
    done

    for provided in $(sed -n 's:.*<binary>\(.*\)</binary>.*:\1:p' "$root/$datadir/metainfo/$metainfo_file"); do
        [[ -x $root/$programdir/$provided ]] || fail "the metainfo provides '$provided', which is not installed"
    done
}

check_desktop_entry() {
    need desktop-file-validate
    local report
    # Hints count too: a hint such as "no registered main category" means a menu may file the
    # program under "Other".
    step "desktop-file-validate packaging/$desktop_file, with no error, warning or hint"
    report=$(desktop-file-validate "$src/packaging/$desktop_file" 2>&1) ||
        { echo "$report"; fail "the menu entry is not valid"; }
    [[ -z $report ]] || { echo "$report"; fail "desktop-file-validate has remarks on the menu entry"; }
}

check_metainfo() {
    need appstreamcli cmake
    local file=$build/packaging/$metainfo_file id newest
    [[ -f $file ]] || fail "the build has not generated $file"
    step "appstreamcli validate --pedantic --no-net $file"
    appstreamcli validate --pedantic --no-net "$file" || fail "the metainfo is not valid"

    step "the metainfo's file name follows its id"
    id=$(sed -n 's:.*<id>\(.*\)</id>.*:\1:p' "$file")
    [[ $id == "$metainfo_id" ]] || fail "the metainfo's id is '$id', its file is named for '$metainfo_id'"

    step "the newest release in the metainfo is the project's version, $version"
    newest=$(sed -n 's:.*<release version="\([^"]*\)".*:\1:p' "$file" | sort -V | tail -n 1)
    [[ $newest == "$version" ]] ||
        fail "the newest release in the metainfo is '$newest'; add a <release> for $version"

    step "the metainfo names its developer"
    grep -Fq '<developer_name>The Crunchlet Simulator developers</developer_name>' "$file" ||
        fail "the metainfo names no developer"

    # Each configure in a scratch folder of its own: the addresses given, and what the metainfo
    # then holds (text that must show, and must not).
    local cases=(
        # name|configure arguments|must show (;-separated)|must not show
        "no addresses|||<url;<screenshot"
        "both addresses|-DCRUNCHLET_HOMEPAGE_URL=https://crunchlet.example.net/home?a=1&b=2 -DCRUNCHLET_SCREENSHOT_URL=https://crunchlet.example.net/shots/|<url type=\"homepage\">https://crunchlet.example.net/home?a=1&amp;b=2</url>;<image>https://crunchlet.example.net/shots/screenshot-composited.png</image>|"
        "the home page alone|-DCRUNCHLET_HOMEPAGE_URL=https://crunchlet.example.net|<url type=\"homepage\">https://crunchlet.example.net</url>|<screenshot"
    )
    local entry name args shows hides scratch text item
    for entry in "${cases[@]}"; do
        IFS='|' read -r name args shows hides <<<"$entry"
        step "configured with $name: the metainfo validates"
        scratch=$work/metainfo-$RANDOM
        read -ra args <<<"$args"
        cmake -S "$src" -B "$scratch" -DCRUNCHLET_TESTS=OFF "${args[@]}" >"$work/configure.log" 2>&1 ||
            { cat "$work/configure.log"; fail "the configure with $name failed"; }
        appstreamcli validate --pedantic --no-net "$scratch/packaging/$metainfo_file" ||
            fail "the metainfo configured with $name is not valid"
        text=$(cat "$scratch/packaging/$metainfo_file")
        IFS=';' read -ra shows <<<"$shows"
        IFS=';' read -ra hides <<<"$hides"
        for item in "${shows[@]}"; do
            [[ $text == *"$item"* ]] || fail "configured with $name, the metainfo lacks $item"
        done
        for item in "${hides[@]}"; do
            [[ $text != *"$item"* ]] || fail "configured with $name, the metainfo holds $item"
        done
    done

    # Addresses go into XML, a control file and a copyright file: one that could change their
    # structure stops the configure, naming the setting.
    local bad
    for bad in 'https://a.example.net/"><script>' 'ftp://a.example.net/' 'https://a.example.net/x y'; do
        step "a homepage of '$bad' stops the configure"
        scratch=$work/metainfo-bad-$RANDOM
        if cmake -S "$src" -B "$scratch" -DCRUNCHLET_TESTS=OFF "-DCRUNCHLET_HOMEPAGE_URL=$bad" \
            >"$work/configure.log" 2>&1; then
            fail "the configure took the homepage '$bad'"
        fi
        grep -q 'CRUNCHLET_HOMEPAGE_URL is' "$work/configure.log" ||
            { cat "$work/configure.log"; fail "the configure failed without naming the setting"; }
    done
}

check_tree() {
    need appstreamcli cmake file groff lexgrog man zcat
    local root=$work/root prefix=/usr page rendered
    step "cmake --install into a scratch DESTDIR, prefix $prefix"
    DESTDIR=$root cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
        { cat "$work/install.log"; fail "cmake --install failed"; }

    step "exactly the expected files, with their modes"
    compare_tree "$root" "${prefix#/}"

    step "icons of the right sizes; the menu entry and the metainfo name installed files"
    fits_together "$root$prefix"

    step "appstreamcli validate-tree: the metainfo with the menu entry it launches"
    appstreamcli validate-tree --no-net "$root" || fail "the installed metainfo is not valid"

    # bin is on every distribution's PATH (/usr/local/games is not on Fedora's or Arch's).
    step "with the build's own prefix, the programs land in its bin folder"
    local own_prefix name
    own_prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt")
    DESTDIR=$work/own cmake --install "$build" >"$work/install.log" 2>&1 ||
        { cat "$work/install.log"; fail "cmake --install failed"; }
    for name in crunchlet crunchlet-stop; do
        [[ -x $work/own$own_prefix/bin/$name ]] || fail "no $own_prefix/bin/$name"
    done

    # The README's uninstall, on an install into a scratch prefix (the manifest names the files
    # as installed, without a DESTDIR).
    step "the files of install_manifest.txt are what an install put down, and removing them leaves none"
    cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
        { cat "$work/install.log"; fail "cmake --install --prefix failed"; }
    cp "$build/install_manifest.txt" "$work/manifest"
    (cd "$work/prefix" && find . -type f -printf "$work/prefix/%P\n") | sort >"$work/prefix.files"
    sort "$work/manifest" | diff -u --label manifest --label installed - "$work/prefix.files" ||
        fail "install_manifest.txt does not list what the install put down"
    xargs -d '\n' rm -f -- <"$work/manifest"
    [[ -z $(find "$work/prefix" -type f) ]] || fail "files are left after removing those of the manifest"

    local released dated
    released=$(sed -n "s:.*<release version=\"$version\" date=\"\([^\"]*\)\".*:\1:p" \
        "$root$prefix/$datadir/metainfo/$metainfo_file")
    for name in crunchlet crunchlet-stop; do
        page=$root$prefix/$mandir/man6/$name.6.gz
        step "$name(6) renders without a groff warning"
        zcat "$page" | groff -man -Tutf8 -ww -z 2>"$work/groff.log"
        [[ ! -s $work/groff.log ]] || { cat "$work/groff.log"; fail "groff warns about $name(6)"; }

        step "whatis finds $name(6)'s NAME line"
        lexgrog "$page" | grep -Fq -- "$name - " || fail "lexgrog finds no NAME line: $(lexgrog "$page")"

        step "man -l shows the page as ${name^^}(6), version $version"
        rendered=$(MANWIDTH=80 MANPAGER=cat PAGER=cat man -l "$page" 2>&1)
        grep -Eq "^${name^^}\(6\)" <<<"$rendered" || fail "the page's header is not ${name^^}(6)"
        grep -Fq "crunchlet $version" <<<"$rendered" || fail "the page's footer does not name version $version"

        step "$name(6) is dated as the metainfo's release of version $version"
        dated=$(zcat "$page" | awk '$1 == ".TH" { print $4; exit }')
        [[ -n $released && $dated == "$released" ]] ||
            fail "$name(6) is dated '$dated', the metainfo's release $version '$released'"
    done
}

# count_chips DISPLAY [CLASS]: the number of viewable windows titled "Crunchlet Simulator", or
# with CLASS the number of viewable windows of that WM_CLASS (xdotool matches it regardless of
# case).
count_chips() {
    local match=(--name '^Crunchlet Simulator$')
    [[ $# -lt 2 ]] || match=(--class "^$2$")
    { DISPLAY=$1 xdotool search --onlyvisible "${match[@]}" 2>/dev/null || true; } | wc -l
}

# placeholder TEXT: TEXT holds an address in a domain reserved for examples and tests
# (RFC 2606, RFC 6761). An empty address is none, and is left out.
placeholder_address='(^|[^a-z0-9-])(example\.(com|net|org)|[a-z0-9-]+\.(example|invalid|test|localhost))([^a-z0-9.-]|$)'
placeholder() {
    grep -Eiq -- "$placeholder_address" <<<"$1"
}

chips_are() {
    local found
    found=$(count_chips "$1")
    echo "$found" >"$work/chips.last"
    [[ $found -eq $2 ]]
}

# ended PID: the process has ended (it may still wait to be reaped).
ended() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
    stat=${stat##*) }
    [[ $stat == Z* ]]
}

# reap PID: collects a process of this script that has ended, so it is not ended again on the
# way out (its number may by then belong to another process).
reap() {
    local pid kept=()
    wait "$1" 2>/dev/null || true
    for pid in "${started[@]}"; do
        [[ $pid == "$1" ]] || kept+=("$pid")
    done
    started=("${kept[@]}")
}

# make_package: cpack -G DEB from the package build into a scratch folder; sets deb.
make_package() {
    need cpack dpkg
    [[ -f $build/CPackConfig.cmake ]] || fail "no package build in $build (the check package-build makes it)"
    step "cpack -G DEB from the package build into a scratch folder"
    cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
        { cat "$work/cpack.log"; fail "cpack failed"; }
    deb=$work/pkg/crunchlet_${version}_$(dpkg --print-architecture).deb
    [[ -f $deb ]] || { ls -l "$work/pkg"; fail "no package named $(basename "$deb")"; }
}

check_package_build() {
    step "scripts/package-deb.sh -B $build"
    "$src/scripts/package-deb.sh" -B "$build" >"$work/package.log" 2>&1 ||
        { cat "$work/package.log"; fail "scripts/package-deb.sh failed"; }
    grep -q '^CRUNCHLET_DEBIAN_PACKAGE:BOOL=ON$' "$build/CMakeCache.txt" ||
        fail "the package build is not configured for the Debian package"

    step "cpack in a build not made for the package stops, and names the way to make it"
    local plain=$work/plain
    cmake -S "$src" -B "$plain" -DCRUNCHLET_TESTS=OFF >"$work/configure.log" 2>&1 ||
        { cat "$work/configure.log"; fail "the plain configure failed"; }
    if (cd "$plain" && cpack -G DEB >"$work/cpack.log" 2>&1); then
        fail "cpack made a package from a build not configured for it"
    fi
    grep -q 'scripts/package-deb.sh' "$work/cpack.log" ||
        { cat "$work/cpack.log"; fail "cpack failed without naming scripts/package-deb.sh"; }
}

check_lintian() {
    need lintian
    local deb
    make_package
    step "lintian on the package: no error or warning"
    # Info tags are shown too; those that Debian's flags and strip take away fail the check.
    lintian -I -E --pedantic "$deb" >"$work/lintian.log" 2>&1 || true
    { grep -v '^running with root privileges' "$work/lintian.log" || true; } | sed 's/^/   /'
    if grep -Eq '^[EW]: ' "$work/lintian.log"; then
        fail "lintian reports errors or warnings (above)"
    fi
    if grep -Eq '^I: [^ ]+ (hardening-|binary-has-unneeded-section)' "$work/lintian.log"; then
        fail "lintian finds a binary built without Debian's flags, or stripped without Debian's strip"
    fi
}

check_deb() {
    need cpack dpkg dpkg-deb file Xvfb xdotool readelf
    local arch deb entry field pattern value root=$work/deb program_env
    arch=$(dpkg --print-architecture)
    expect_package_files
    make_package

    step "control data"
    local control=(
        # field         extended regular expression its value must match
        "Package        ^crunchlet$"
        "Version        ^${version//./\\.}$"
        "Architecture   ^$arch$"
        "Section        ^games$"
        "Depends        (^|, )libqt6widgets6(t64)?( |,|$)"
        "Depends        (^|, )libc6( |,|$)"
        "Maintainer     ^[^<]+ <[^>]+@[^>]+>$"
        "Description    ."
    )
    for entry in "${control[@]}"; do
        field=${entry%% *}
        pattern=$(sed 's/^[^ ]* *//' <<<"$entry")
        value=$(dpkg-deb -f "$deb" "$field")
        grep -Eq -- "$pattern" <<<"$value" || fail "$field is '$value', does not match $pattern"
    done

    step "contents: everything under /usr, owned by root"
    dpkg-deb -c "$deb" >"$work/contents"
    if awk '$2 != "root/root" || ($6 != "./" && $6 !~ /^\.\/usr\//)' "$work/contents" | grep .; then
        fail "these entries are outside /usr or not owned by root"
    fi
    dpkg -x "$deb" "$root"
    compare_tree "$root" usr
    local binary
    for binary in "$programdir/crunchlet" "$programdir/crunchlet-stop" "$boxdir/crunchlet-box.so"; do
        [[ $(file -b "$root/usr/$binary") == *", stripped"* ]] ||
            fail "the packaged $binary still has its symbols: $(file -b "$root/usr/$binary")"
        ! readelf -S "$root/usr/$binary" | grep -Eq ' \.comment | \.note '||
            fail "the packaged $binary keeps a .comment or .note section"
    done

    # The settings of the build that go into the package, and what cpack says about them: a
    # placeholder in the package is reported, naming the setting to give; nothing else is.
    step "cpack reports each placeholder in the package and the setting behind it"
    local image reported=no found=no setting
    image=$(sed -n 's:.*<image>\(.*\)</image>.*:\1:p' "$root/usr/$datadir/metainfo/$metainfo_file")
    local settings=(
        # setting                       its value, as the package shows it
        "CRUNCHLET_PACKAGE_MAINTAINER   $(dpkg-deb -f "$deb" Maintainer)"
        "CRUNCHLET_HOMEPAGE_URL         $(dpkg-deb -f "$deb" Homepage)"
        "CRUNCHLET_SCREENSHOT_URL       ${image%/*}"
    )
    grep -q 'placeholders that must not ship' "$work/cpack.log" && reported=yes
    for entry in "${settings[@]}"; do
        setting=${entry%% *}
        value=$(sed 's/^[^ ]* *//' <<<"$entry")
        if placeholder "$value"; then
            found=yes
            [[ $reported == yes ]] && grep -Fq -- "$setting" "$work/cpack.log" ||
                { cat "$work/cpack.log"; fail "$setting is '$value', and cpack does not name it"; }
        elif grep -Fq -- "$setting" "$work/cpack.log"; then
            cat "$work/cpack.log"
            fail "$setting is '$value', and cpack reports it as a placeholder"
        fi
    done
    # Whatever else the package holds: a placeholder address anywhere is reported, and cpack
    # reports none when there is none.
    dpkg-deb -I "$deb" control >"$work/control"
    grep -EilIr -- "$placeholder_address" "$root" "$work/control" >"$work/placeholders" && found=yes
    if [[ $found == yes && $reported == no ]]; then
        cat "$work/placeholders" "$work/cpack.log"
        fail "the package holds placeholder addresses (files above), and cpack does not say so"
    elif [[ $found == no && $reported == yes ]]; then
        cat "$work/cpack.log"
        fail "cpack reports placeholders, and the package holds none"
    fi

    step "addresses the build was not given are left out of the package"
    local cache_value
    cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
    if [[ -z $(cache_value CRUNCHLET_HOMEPAGE_URL) ]]; then
        [[ -z $(dpkg-deb -f "$deb" Homepage) ]] || fail "a Homepage field, and none was given"
        ! grep -q '<url' "$root/usr/$datadir/metainfo/$metainfo_file" ||
            fail "a <url> in the metainfo, and none was given"
        ! grep -q '^Source:' "$root/usr/$docdir/copyright" ||
            fail "a Source field in the copyright file, and no home page was given"
    fi
    if [[ -z $(cache_value CRUNCHLET_SCREENSHOT_URL) ]]; then
        ! grep -q '<screenshot' "$root/usr/$datadir/metainfo/$metainfo_file" ||
            fail "a screenshot in the metainfo, and no address was given"
    fi

    # The packaged program, started as a launcher would: by name, on the PATH Debian gives a
    # user's session (ENV_PATH of /etc/login.defs), each folder taken inside the unpacked
    # package, in an environment of its own.
    local user_path dirs dir path=""
    user_path=$(sed -n 's/^ENV_PATH[[:space:]]\{1,\}PATH=//p' /etc/login.defs 2>/dev/null)
    [[ -n $user_path ]] || fail "/etc/login.defs has no ENV_PATH"
    IFS=: read -ra dirs <<<"$user_path"
    for dir in "${dirs[@]}"; do
        path+=${path:+:}$root$dir
    done
    step "the program is found by name on Debian's user PATH, $user_path"
    [[ $(PATH=$path && command -v crunchlet) == "$root/usr/$programdir/crunchlet" ]] ||
        fail "no crunchlet on $user_path in the package; it is in /usr/$programdir"
    mkdir -p "$work/home" "$work/run"
    chmod 700 "$work/run"
    program_env=(env -i "PATH=$path" "HOME=$work/home" "XDG_RUNTIME_DIR=$work/run")

    step "without a display the packaged program exits with status 1 and says why"
    local status=0
    timeout 30 "${program_env[@]}" crunchlet >/dev/null 2>"$work/nodisplay.err" || status=$?
    [[ $status -eq 1 ]] || { cat "$work/nodisplay.err"; fail "exit status $status, want 1"; }
    grep -q 'cannot open display' "$work/nodisplay.err" ||
        { cat "$work/nodisplay.err"; fail "no 'cannot open display' on stderr"; }

    step "on a private Xvfb, each menu entry's command shows its chips, of the entry's StartupWMClass"
    # -noreset: the server would otherwise reset whenever its last client leaves, and refuse
    # connections meanwhile.
    Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x800x24 \
        3>"$work/display" 2>"$work/xvfb.log" &
    started+=($!)
    poll 30 grep -q . "$work/display" || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }
    local display entry_file=$root/usr/$datadir/applications/$desktop_file wmclass
    display=:$(head -n 1 "$work/display")
    # Shells match the program's windows to the menu entry by this class.
    wmclass=$(desktop_key "$entry_file" "Desktop Entry" StartupWMClass)
    [[ -n $wmclass ]] || fail "the menu entry names no StartupWMClass"
    # Each start ends by a signal, or by the menu entry's "Stop All Chips" (the program then
    # ends with status 0, as when its first chip is closed).
    local cases=(
        # group in the menu entry     chips it shows   how it ends
        "Desktop Entry                1                signal"
        "Desktop Action five-chips    5                stop-action"
    )
    local group chips how exec stop pid status
    read -ra stop <<<"$(desktop_key "$entry_file" "Desktop Action stop" Exec)"
    [[ $(desktop_key "$entry_file" "Desktop Action stop" Name) == "Stop All Chips" ]] ||
        fail "the menu entry has no action \"Stop All Chips\""
    for entry in "${cases[@]}"; do
        read -r how chips <<<"$(awk '{ print $NF, $(NF-1) }' <<<"$entry")"
        group=$(sed -E 's/ {2,}.*//' <<<"$entry")
        read -ra exec <<<"$(desktop_key "$entry_file" "$group" Exec)"
        printf '   [%s] %s: %s chip(s), ended by %s\n' "$group" "${exec[*]}" "$chips" "$how"
        "${program_env[@]}" DISPLAY="$display" "${exec[@]}" >"$work/program.log" 2>&1 &
        pid=$!
        started+=("$pid")
        poll 60 chips_are "$display" "$chips" ||
            { cat "$work/program.log"; fail "[$group] shows $(cat "$work/chips.last") chip(s), want $chips"; }
        [[ $(count_chips "$display" "$wmclass") -eq $chips ]] ||
            fail "[$group] $(count_chips "$display" "$wmclass") of the $chips chips are windows of the class $wmclass"
        if [[ $how == signal ]]; then
            kill -TERM "$pid"
        else
            status=0
            timeout 30 "${program_env[@]}" DISPLAY="$display" "${stop[@]}" >"$work/stop.log" 2>&1 ||
                status=$?
            [[ $status -eq 0 ]] || { cat "$work/stop.log"; fail "[$group] ${stop[*]} exited with $status"; }
        fi
        poll 30 ended "$pid" || fail "[$group] the program did not end ($how)"
        status=0
        wait "$pid" || status=$?
        reap "$pid"
        [[ $how == signal || $status -eq 0 ]] || fail "[$group] the program ended with status $status, want 0"
        poll 30 chips_are "$display" 0 || fail "[$group] chips are left after the program ended"
    done

    # The box comes from a module of the program's own, found from the program's folder.
    step "a bad count shows the packaged program's error box, which Return dismisses"
    "${program_env[@]}" DISPLAY="$display" crunchlet /count nine >"$work/program.log" 2>&1 &
    pid=$!
    started+=("$pid")
    poll 60 box_is_up "$display" || { cat "$work/program.log"; fail "no \"Application Error\" box"; }
    DISPLAY=$display xdotool key Return
    poll 30 ended "$pid" || fail "the program did not end when its box was dismissed"
    status=0
    wait "$pid" || status=$?
    [[ $status -eq 1 ]] || { cat "$work/program.log"; fail "exit status $status after the box, want 1"; }
}

# box_is_up DISPLAY: a viewable "Application Error" window shows.
box_is_up() {
    [[ -n $(DISPLAY=$1 xdotool search --onlyvisible --name '^Application Error$' 2>/dev/null) ]]
}

case $check in
desktop-entry) check_desktop_entry ;;
metainfo) check_metainfo ;;
tree) check_tree ;;
package-build) check_package_build ;;
lintian) check_lintian ;;
deb) check_deb ;;
*) usage ;;
esac
echo "ok: $check"
