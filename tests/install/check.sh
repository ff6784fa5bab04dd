#!/usr/bin/env bash
# The checks of Halcyra as installed that need no root, each a CTest test of
# its own (label install; tests/install/CMakeLists.txt names them):
#
#   check.sh setup-tree | cleanup-tree     fixture: `cmake --install` of this
#                                          build into a prefix of its own
#   check.sh setup-plain | cleanup-plain   fixture: the README's plain
#                                          configure, with a distribution's
#                                          build flags in the environment
#   check.sh CHECK                         one check: every fault it finds as
#                                          a "FAIL: ..." line, status 1 if any
#
# Everything lands below HALCYRA_INSTALL_WORK, in the build tree, and the
# cleanups remove it. What needs root (the install into /usr/local and its
# uninstall, the packages built, linted, installed with apt and run) is
# scripts/check-install.
#
# Environment (set by CTest): HALCYRA_SOURCE_DIR, HALCYRA_BUILD_DIR,
# HALCYRA_VERSION (the project's), HALCYRA_INSTALL_WORK.
# shellcheck disable=SC2015,SC2317  # ok() always succeeds; the checks run by name
set -uo pipefail

[ $# -eq 1 ] || { echo "usage: $0 setup-tree|cleanup-tree|setup-plain|cleanup-plain|CHECK" >&2; exit 2; }
source_dir=${HALCYRA_SOURCE_DIR:?}
build_dir=${HALCYRA_BUILD_DIR:?}
version=${HALCYRA_VERSION:?}
work=${HALCYRA_INSTALL_WORK:?}
prefix=$work/tree/usr # the install fixture's prefix
plain=$work/plain     # the plain configure fixture's build directory
skip=77               # SKIP_RETURN_CODE of every test here

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

# Scratch space for one check, and a home of its own, so that the tools'
# caches (appstreamcli, man) go there rather than into the user's.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/halcyra-install-check.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home XDG_CACHE_HOME=$scratch/home/.cache
mkdir -p "$XDG_CACHE_HOME"

# The files an install puts under its prefix (shared with scripts/check-install).
mapfile -t expected < <(grep -v '^#' "$source_dir/tests/install/installed-files.txt")

# A file that must be empty for the check to pass; prints it otherwise.
quiet_or_fail() { # quiet_or_fail FILE WHAT
    if [ -s "$1" ]; then
        fail "$2:"
        sed 's/^/    /' "$1" >&2
        return 1
    fi
    ok "$2"
}

# Width and height of a PNG from its IHDR chunk, as "WxH".
png_size() {
    local b
    read -r -a b < <(od -An -v -tu1 -j16 -N8 "$1")
    [ ${#b[@]} -eq 8 ] || return 1
    echo "$(((b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3]))x$(((b[4] << 24) | (b[5] << 16) | (b[6] << 8) | b[7]))"
}

# Every check of the tree needs the fixture's install.
need_tree() {
    [ -f "$prefix/bin/halcyra" ] && return 0
    echo "FAIL: no installed tree in $prefix: the fixture install.tree_setup did not run or failed" >&2
    exit 1
}
need_plain() {
    [ -f "$plain/CMakeCache.txt" ] && return 0
    echo "FAIL: no plain configure in $plain: the fixture install.plain_setup did not run or failed" >&2
    exit 1
}
need_tool() { # need_tool COMMAND PACKAGE: the check cannot run without it
    command -v "$1" >/dev/null && return 0
    echo "FAIL: $1 is not installed (Debian package $2, in HALCYRA_TEST_PACKAGES)" >&2
    exit 1
}

# ------------------------------------------------------------- the fixtures

# The build's own install, as a user or a package build runs it. Only the
# default component, whose manifest is install_manifest_Unspecified.txt: the
# build's install_manifest.txt is the list of a real install (the README's
# uninstall reads it), which a test must not overwrite.
setup_tree() {
    rm -rf "$work/tree"
    mkdir -p "$work"
    if ! cmake --install "$build_dir" --prefix "$prefix" --component Unspecified >"$scratch/install.log" 2>&1; then
        fail "cmake --install $build_dir --prefix $prefix failed:"
        sed 's/^/    /' "$scratch/install.log" >&2
        return
    fi
    ok "installed into $prefix"
}
cleanup_tree() { rm -rf "$work/tree" && { rmdir "$work" 2>/dev/null || true; }; }

# The README's configure (scripts/check-install keeps its text in
# readme_configure) into a directory of its own, with the compiler and linker
# flags of a distribution's package build in the environment (dpkg-buildflags
# maps the source directory away, so it runs there), and a trace of every
# command it runs.
setup_plain() {
    need_tool dpkg-buildflags dpkg-dev
    rm -rf "$plain" "$work/plain-flags.sh" "$work/plain-trace"
    mkdir -p "$work"
    (cd "$source_dir" && dpkg-buildflags --export=sh) >"$work/plain-flags.sh" || {
        fail "dpkg-buildflags --export=sh failed"
        return
    }
    # shellcheck disable=SC1091
    if ! (. "$work/plain-flags.sh" && cd "$source_dir" &&
        cmake -S . -B "$plain" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            --trace --trace-redirect="$work/plain-trace") >"$scratch/configure.log" 2>&1; then
        fail "the plain configure failed:"
        tail -n 20 "$scratch/configure.log" | sed 's/^/    /' >&2
        return
    fi
    ok "configured $plain with CPPFLAGS and LDFLAGS of dpkg-buildflags"
}
cleanup_plain() { rm -rf "$plain" "$work/plain-flags.sh" "$work/plain-trace" && { rmdir "$work" 2>/dev/null || true; }; }

# ------------------------------------------------------ the plain configure

# It builds the program alone, as README says: no tests, no benchmarks, and
# warnings stay warnings (a newer compiler must not stop a distribution).
check_plain_options() {
    need_plain
    local option value
    for option in HALCYRA_TESTS HALCYRA_BENCH HALCYRA_WERROR; do
        value=$(sed -n "s/^$option:BOOL=//p" "$plain/CMakeCache.txt")
        [ "$value" = OFF ] && ok "$option is OFF" || fail "$option is '${value:-unset}' in a plain configure, not OFF"
    done
    [ -e "$plain/tests" ] || [ -e "$plain/bench" ] && fail "the plain configure makes the tests or benchmarks"
    grep -qE -- '-Werror( |$)' "$plain/build.ninja" && fail "the plain configure compiles with -Werror"
    return 0
}

# No find_package of the test and benchmark libraries runs, so that their
# absence cannot stop the build (they are installed here; the trace shows
# that they are not even looked for).
check_plain_test_libraries() {
    need_plain
    grep -iE '\([0-9]+\): +find_package\( *(GTest|GMock|benchmark)[ )]' "$work/plain-trace" >"$scratch/found"
    quiet_or_fail "$scratch/found" "no find_package of GoogleTest or Google Benchmark runs"
    grep -qiE '\): +find_package\( *PkgConfig' "$work/plain-trace" ||
        fail "the trace shows no find_package at all: is $work/plain-trace a trace of the configure?"
}

# Every word of the distribution's CPPFLAGS reaches every compile, and of its
# LDFLAGS every link (CMake takes CFLAGS and CXXFLAGS itself).
check_plain_distribution_flags() {
    need_plain
    local CPPFLAGS LDFLAGS word missing
    # shellcheck disable=SC1091
    . "$work/plain-flags.sh"
    [ -n "$CPPFLAGS" ] && [ -n "$LDFLAGS" ] || fail "dpkg-buildflags gave no CPPFLAGS or no LDFLAGS"
    flag_missing() { # flag_missing RULE VARIABLE WORD: the statements of RULE whose VARIABLE lacks WORD
        awk -v rule="$1" -v variable="  $2 = " -v word="$3" '
            /^build / { target = $2; r = $3 }
            index($0, variable) == 1 && r ~ rule && index($0, word) == 0 { print target }' "$plain/build.ninja"
    }
    for word in $CPPFLAGS; do
        missing=$(flag_missing _COMPILER__ FLAGS "$word")
        [ -z "$missing" ] && ok "every compile gets $word" ||
            fail "compiles without $word: $(echo "$missing" | tr "\n" " " | cut -c1-200)"
    done
    for word in $LDFLAGS; do
        missing=$(flag_missing _LINKER__ LINK_FLAGS "$word")
        [ -z "$missing" ] && ok "every link gets $word" ||
            fail "links without $word: $(echo "$missing" | tr "\n" " " | cut -c1-200)"
    done
}

# A configure given a home page names it in the metadata and the copyright
# file, and its screenshot under it (the tree checks see the one given none).
check_appstream_homepage() {
    if ! cmake -S "$source_dir" -B "$scratch/with-homepage" -G Ninja -DHALCYRA_HOMEPAGE=https://example.org/halcyra/ \
        >"$scratch/with-homepage.log" 2>&1; then
        fail "the configure with HALCYRA_HOMEPAGE failed: $(tail -n 5 "$scratch/with-homepage.log")"
        return
    fi
    local metainfo=$scratch/with-homepage/data/halcyra.metainfo.xml
    grep -qF '<url type="homepage">https://example.org/halcyra/</url>' "$metainfo" &&
        ok "the metadata names the home page" || fail "HALCYRA_HOMEPAGE is not the metadata's homepage url"
    grep -qF '<image type="source">https://example.org/halcyra/docs/screenshot.png</image>' "$metainfo" &&
        ok "the metadata names the screenshot under it" ||
        fail "the metadata names no screenshot at HALCYRA_HOMEPAGE/docs/screenshot.png"
    grep -qxF 'Source: https://example.org/halcyra/' "$scratch/with-homepage/data/copyright" &&
        ok "the copyright file names it as Source" || fail "HALCYRA_HOMEPAGE is not the copyright file's Source"
}

# ----------------------------------------------------------------- the tree

# Every file in its place with its mode, and nothing else (a dependency's
# install rules, test files).
check_files() {
    need_tree
    local f mode
    for f in "${expected[@]}"; do
        if [ ! -f "$prefix/$f" ]; then
            fail "the install has no $f"
            continue
        fi
        mode=644
        [ "$f" = bin/halcyra ] && mode=755
        [ "$(stat -c %a "$prefix/$f")" = "$mode" ] && ok "$f, mode $mode" ||
            fail "$f has mode $(stat -c %a "$prefix/$f"), not $mode"
    done
    (cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort) >"$scratch/files"
    printf '%s\n' "${expected[@]}" | sort >"$scratch/allowed"
    comm -23 "$scratch/files" "$scratch/allowed" >"$scratch/extra"
    quiet_or_fail "$scratch/extra" "no file installed that tests/install/installed-files.txt does not name"
}

check_compressed() {
    need_tree
    local f
    for f in share/man/man1/halcyra.1.gz share/doc/halcyra/changelog.gz; do
        gzip -t "$prefix/$f" 2>/dev/null && ok "$f is gzip" || fail "$f is not gzip"
    done
}

# The systemd user unit starts this install's program hidden, with the
# graphical session, and again should it fail.
check_systemd_unit() {
    need_tree
    local unit=$prefix/lib/systemd/user/halcyra.service line
    for line in "ExecStart=$prefix/bin/halcyra --hidden" "PartOf=graphical-session.target" \
        "After=graphical-session.target" "Restart=on-failure" "WantedBy=graphical-session.target"; do
        grep -qxF "$line" "$unit" && ok "the unit has $line" || fail "the unit lacks $line"
    done
}

# systemd's own reading of the unit, where systemd is there (it is not a
# test package: a container rarely has it); skipped otherwise.
check_systemd_unit_verify() {
    need_tree
    if ! command -v systemd-analyze >/dev/null; then
        echo "systemd-analyze is not installed: skipped"
        exit "$skip"
    fi
    local unit=$prefix/lib/systemd/user/halcyra.service
    systemd-analyze verify --man=no "$unit" >"$scratch/unit-verify" 2>&1 ||
        echo "(systemd-analyze exited with $?)" >>"$scratch/unit-verify"
    quiet_or_fail "$scratch/unit-verify" "systemd-analyze verify"
}

# The interface XML is what the program publishes.
check_dbus_interface() {
    need_tree
    local difference
    difference=$(cmp "$prefix/share/dbus-1/interfaces/org.halcyra.Halcyra1.xml" \
        "$source_dir/data/org.halcyra.Halcyra1.xml" 2>&1) &&
        ok "the D-Bus interface is installed as it is" ||
        fail "the installed D-Bus interface is not data/org.halcyra.Halcyra1.xml: $difference"
}

check_desktop_entry() {
    need_tree
    need_tool desktop-file-validate desktop-file-utils
    local desktop=$prefix/share/applications/halcyra.desktop key
    desktop-file-validate "$desktop" >"$scratch/dfv" 2>&1 || echo "(desktop-file-validate exited with $?)" >>"$scratch/dfv"
    quiet_or_fail "$scratch/dfv" "desktop-file-validate"
    # StartupWMClass is the class the window carries in WM_CLASS (the e2e
    # icon test compares the two).
    for key in "Name=Halcyra" "Exec=halcyra" "Icon=halcyra" "Type=Application" "StartupWMClass=Halcyra"; do
        grep -qx "$key" "$desktop" && ok "$key" || fail "the desktop entry lacks $key"
    done
    grep -q '^Terminal=true' "$desktop" && fail "the desktop entry asks for a terminal"
    grep -q '^Categories=.*Settings;' "$desktop" && ok "in the Settings category" ||
        fail "the desktop entry is not in the Settings category"
}

check_icons() {
    need_tree
    need_tool rsvg-convert librsvg2-bin
    local n size
    for n in 16 32 48 64; do
        size=$(png_size "$prefix/share/icons/hicolor/${n}x${n}/apps/halcyra.png")
        [ "$size" = "${n}x${n}" ] && ok "the ${n} px PNG icon is ${n}x${n}" ||
            fail "the ${n} px PNG icon is ${size:-not a PNG}, not ${n}x${n}"
    done
    if rsvg-convert -w 48 -h 48 "$prefix/share/icons/hicolor/scalable/apps/halcyra.svg" -o "$scratch/svg.png" \
        2>"$scratch/rsvg" && [ "$(png_size "$scratch/svg.png")" = 48x48 ]; then
        ok "the SVG icon renders"
    else
        fail "the SVG icon does not render: $(cat "$scratch/rsvg")"
    fi
}

check_appstream() {
    need_tree
    need_tool appstreamcli appstream
    local metainfo=$prefix/share/metainfo/org.halcyra.Halcyra.metainfo.xml lang
    if appstreamcli validate --no-net "$metainfo" >"$scratch/asv" 2>&1; then
        ok "appstreamcli validate --no-net"
    else
        fail "appstreamcli validate --no-net:"
        sed 's/^/    /' "$scratch/asv" >&2
    fi
    # The whole tree: file name against component id, launchable, icon.
    if appstreamcli validate-tree --no-net "$work/tree" >"$scratch/asvt" 2>&1 &&
        ! grep -q 'no-metadata-found' "$scratch/asvt"; then
        ok "appstreamcli validate-tree --no-net"
    else
        fail "appstreamcli validate-tree --no-net:"
        sed 's/^/    /' "$scratch/asvt" >&2
    fi
    # A build that was given no web address names none (no placeholder).
    grep -nE '<url|<screenshot|://' "$metainfo" | grep -v 'xml version' >"$scratch/urls"
    quiet_or_fail "$scratch/urls" "the metadata names no web address when none was configured"
    grep -q '<launchable type="desktop-id">halcyra.desktop</launchable>' "$metainfo" &&
        ok "launchable is the desktop entry" || fail "the metadata does not launch halcyra.desktop"
    grep -q '<binary>halcyra</binary>' "$metainfo" || fail "the metadata does not provide the binary halcyra"
    for lang in en fr nl; do
        grep -q "<lang>$lang</lang>" "$metainfo" || fail "the metadata does not list the language $lang"
    done
    grep -q "<release version=\"$version\"" "$metainfo" && ok "the release is $version" ||
        fail "the metadata names no release $version"
}

# ---------------------------------------------------------- the manual page

# The page rendered as man shows it at 80 columns, into $scratch/man.txt.
render_man() {
    need_tree
    need_tool man man-db
    MANWIDTH=80 man -l "$prefix/share/man/man1/halcyra.1.gz" 2>/dev/null | col -b >"$scratch/man.txt"
    [ -s "$scratch/man.txt" ] || {
        echo "FAIL: man -l rendered nothing of $prefix/share/man/man1/halcyra.1.gz" >&2
        exit 1
    }
}
# The text of one section of the rendered page, headings at column 0.
man_section() { awk -v s="$1" '/^[A-Z]/ { on = ($0 == s); next } on' "$scratch/man.txt"; }

check_man_page() {
    render_man
    local section status
    MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/halcyra.1.gz" 2>&1 >/dev/null | cat >"$scratch/manwarn"
    quiet_or_fail "$scratch/manwarn" "man --warnings -l renders without warnings"
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS DESKTOPS ENVIRONMENT FILES "STARTING AT LOGIN" "EXIT STATUS"; do
        grep -qx "$section" "$scratch/man.txt" || fail "the manual page has no section $section"
    done
    grep -q "Halcyra $version" "$scratch/man.txt" && ok "the manual page is of Halcyra $version" ||
        fail "the manual page does not name Halcyra $version"
    grep -q 'Halcyra settings' "$scratch/man.txt" || fail "the manual page does not name the settings file"
    man_section BUGS >"$scratch/man-bugs"
    [ -s "$scratch/man-bugs" ] && ok "the manual page has BUGS" || fail "the manual page has no BUGS section"
    man_section "EXIT STATUS" >"$scratch/man-exit"
    for status in 0 1 2; do
        grep -qE "^ +$status +[A-Z]" "$scratch/man-exit" || fail "EXIT STATUS does not list $status"
    done
}

# Every variable the program reads, as the code reads it, in ENVIRONMENT.
check_man_environment() {
    render_man
    local variable missing=""
    man_section ENVIRONMENT >"$scratch/man-environment"
    (cd "$source_dir" && grep -rhoE '(secure_|g_)?getenv\("[A-Za-z0-9_]+"\)' app threads ui render engine platform \
        --include='*.cpp' --include='*.h' --exclude-dir=tools) | sed 's/.*("\(.*\)")/\1/' | sort -u >"$scratch/variables"
    [ -s "$scratch/variables" ] || fail "found no getenv in the program's code"
    while read -r variable; do
        grep -qw -- "$variable" "$scratch/man-environment" || missing="$missing $variable"
    done <"$scratch/variables"
    [ -z "$missing" ] && ok "ENVIRONMENT names every variable the code reads: $(tr '\n' ' ' <"$scratch/variables")" ||
        fail "ENVIRONMENT does not name:$missing"
}

check_man_desktops() {
    render_man
    local desktop
    man_section DESKTOPS >"$scratch/man-desktops"
    for desktop in GNOME Ubuntu Budgie Cinnamon MATE XFCE "KDE Plasma" Wayland sway wlroots "X11 window manager"; do
        grep -qF "$desktop" "$scratch/man-desktops" && ok "DESKTOPS names $desktop" || fail "DESKTOPS does not name $desktop"
    done
}

# The options and the verbs that talk to a running Halcyra.
check_man_options() {
    render_man
    local option
    man_section OPTIONS >"$scratch/man-options"
    for option in --hidden --autostart --no-autostart --restore-desktop --help -h --version -V; do
        grep -qE -- "(^| )$option($| |,)" "$scratch/man-options" && ok "OPTIONS names $option" ||
            fail "OPTIONS does not name $option"
    done
    man_section "TALKING TO A RUNNING HALCYRA" >"$scratch/man-verbs"
    for option in --get --set --pause --resume --show --quit org.halcyra.Halcyra1; do
        grep -qE -- "(^| )$option($| |,|=)" "$scratch/man-verbs" && ok "TALKING TO A RUNNING HALCYRA names $option" ||
            fail "TALKING TO A RUNNING HALCYRA does not name $option"
    done
}

# ---------------------------------------------------------- one version

# The installed program says the project's version, and so does its About.
check_version() {
    need_tree
    local program=$prefix/bin/halcyra about output first second
    output=$(timeout 10 "$program" --version 2>&1) || fail "--version exited with status $?"
    first=$(sed -n 1p <<<"$output")
    second=$(sed -n 2p <<<"$output")
    [ "$first" = "Halcyra $version" ] && ok "--version: $first" ||
        fail "--version prints \"$first\", not \"Halcyra $version\""
    [[ "$second" == "Copyright (c) "* ]] && ok "--version: $second" || fail "--version names no copyright: \"$second\""
    for about in "Halcyra version $version" "Halcyra versie $version"; do
        grep -qaF "$about" "$program" && ok "the About text: $about" || fail "the About text lacks \"$about\""
    done
}

# Nothing of the program writes the version by hand; the changelog's newest
# entry is the version.
check_version_written_once() {
    (cd "$source_dir" && grep -rlIF "$version" app threads ui render engine platform data --exclude=changelog) \
        >"$scratch/version-written"
    quiet_or_fail "$scratch/version-written" "no source file writes $version itself"
    [ "$(sed -n '1s/^halcyra (\([^)]*\)).*/\1/p' "$source_dir/data/changelog")" = "$version" ] &&
        ok "data/changelog begins with $version" || fail "data/changelog does not begin with an entry for $version"
}

case $1 in
    setup-tree | cleanup-tree | setup-plain | cleanup-plain) "${1//-/_}" ;;
    *)
        if ! declare -F "check_$1" >/dev/null; then
            echo "check.sh: no check named $1" >&2
            exit 2
        fi
        "check_$1"
        ;;
esac
if [ "$failures" -gt 0 ]; then
    echo "$1: $failures fault(s)" >&2
    exit 1
fi
exit 0
