#!/bin/sh
# The layers at the level of symbols: no object uses a symbol that only a
# layer above its own defines. The includes are checked by the build
# (cmake/CheckLayers.cmake); this catches what they cannot see -- a function
# declared by hand instead of included, or a call through a header of the
# platform's public set that a higher folder implements.
#
# The order, lowest first (each folder's subfolders count as the folder):
#   platform/kernel storage x11 desktop display app interface,
#   then the program's engine render ui threads app.
# A folder's objects may use what its own and the lower folders' objects
# define, and anything outside them (the C and C++ libraries, X11, GLib).
# A symbol counts as defined by a folder only where it is a strong
# definition: the weak copies of inline functions and templates from shared
# headers belong to no layer.
#
#   CheckSymbols.sh NM OBJECTS-LIST
# OBJECTS-LIST names one object file a line (the build writes it). Exits 1,
# listing each symbol that points up, or 2 when an object cannot be read.
set -eu
nm=$1
list=$2
[ -s "$list" ] || { echo "no objects listed in $list" >&2; exit 2; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# -P: "name type value size", -A: each line prefixed with "object: ".
# shellcheck disable=SC2046
if ! xargs "$nm" -P -A <"$list" >"$out"; then
    echo "cannot read the objects' symbols with $nm" >&2
    exit 2
fi
awk '
function layer(path,    m) {
    if (match(path, /\/halcyra_platform\.dir\/platform\/[a-z0-9]+\//)) {
        m = substr(path, RSTART, RLENGTH); sub(/.*\/platform\//, "", m); sub(/\/$/, "", m)
        return "platform/" m
    }
    if (match(path, /\/halcyra(_engine|_render|_program)?\.dir\/[a-z]+\//)) {
        m = substr(path, RSTART, RLENGTH); sub(/.*\.dir\//, "", m); sub(/\/$/, "", m)
        return m
    }
    return ""
}
BEGIN {
    n = split("platform/kernel platform/storage platform/x11 platform/desktop platform/display " \
              "platform/app platform/interface engine render ui threads app", order, " ")
    for (i = 1; i <= n; i++) rank[order[i]] = i
}
{
    file = $1; sub(/:$/, "", file)
    while (sub(/\/\.\//, "/", file)) {}
    name = $2; type = $3
    l = layer(file)
    if (!(l in rank)) next  # generated code (the Wayland protocols): below every layer
    r = rank[l]
    seen[r] = 1
    if (type == "U") {
        if (!((name, r) in used)) { used[name, r] = file; uses[++nuses] = name SUBSEP r }
    } else if (type ~ /^[TDBRGS]$/) {
        # The lowest folder with a strong definition.
        if (!(name in defined) || r < defined[name]) { defined[name] = r; where[name] = file }
    }
}
END {
    # A layer without objects means the paths were not understood: the
    # check would pass whatever the objects do.
    for (i = 1; i <= n; i++)
        if (!(i in seen)) { printf "no object of %s among the objects listed\n", order[i]; exit 2 }
    bad = 0
    for (k = 1; k <= nuses; k++) {
        split(uses[k], p, SUBSEP); name = p[1]; r = p[2] + 0
        if ((name in defined) && defined[name] > r) {
            printf "%s (%s) uses %s, defined above it in %s (%s)\n", order[r], used[name, p[2]], name,
                   order[defined[name]], where[name]
            bad = 1
        }
    }
    exit bad
}' "$out" >"$out.bad" && status=0 || status=$?
if [ "$status" -eq 2 ]; then
    cat "$out.bad" >&2
    rm -f "$out.bad"
    exit 2
elif [ "$status" -ne 0 ]; then
    echo "a symbol points up or out of its layers:"
    if command -v c++filt >/dev/null 2>&1; then c++filt <"$out.bad"; else cat "$out.bad"; fi
    rm -f "$out.bad"
    exit 1
fi
rm -f "$out.bad"
echo "every object uses only its own and lower layers' symbols"
