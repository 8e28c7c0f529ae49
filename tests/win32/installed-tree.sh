#!/bin/sh
# The installed Windows tree runs on its own: installed into a fresh folder, `dtnhost.exe record`
# there under Wine, with no DLL path but the program's own folder, ends with the verdict ok. A
# DLL that the tree lacks stops the program before its first line.
# Arguments: the cmake program, the Windows build folder, the Wine prefix.
set -u
cmake=$1
build=$2
prefix=${WINEPREFIX:-$3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$cmake" --install "$build" --prefix "$work/tree" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "install"; }
for dll in "$work"/tree/bin/*.dll; do echo "installed: ${dll##*/}"; done

# A temp folder of its own, so that the session's files stay in the work folder.
mkdir "$work/temp"
temp=$(printf 'Z:%s' "$work/temp" | tr '/' '\\')
unset WINEPATH WINEDLLPATH
out=$(WINEPREFIX=$prefix WINEDEBUG=-all,err+module WINEDLLOVERRIDES="mscoree,mshtml=" TEMP="$temp" TMP="$temp" \
    /usr/lib/wine/wine64 "$work/tree/bin/dtnhost.exe" record 20 2>&1 </dev/null)
status=$?
printf '%s\n' "$out" | grep -q "^session verdict: ok" ||
    { printf '%s\n' "$out"; fail "record in the installed tree: exit $status, no verdict ok"; }
[ $status -eq 0 ] || { printf '%s\n' "$out"; fail "record exited $status"; }
echo "the installed tree runs on its own: session verdict ok"
