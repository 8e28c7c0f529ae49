#!/bin/sh
# The installed Windows tree runs on its own: installed into a fresh folder, `dtnhost.exe record`
# there under Wine, with no DLL path but the program's own folder, ends with the verdict ok. A
# DLL that the tree lacks stops the program before its first line.
# Arguments: the cmake program, the Windows build folder, cmake/wine-run (which picks the Wine
# prefix).
set -u
cmake=$1
build=$2
run=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$cmake" --install "$build" --prefix "$work/tree" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "install"; }
for dll in "$work"/tree/bin/*.dll; do echo "installed: ${dll##*/}"; done

# A temp folder of its own, so that the session's files stay in the work folder. Wine gives the
# first Windows process TEMP and TMP from the prefix's registry, whatever the Unix environment
# says: a batch sets them, and the program it starts inherits them.
mkdir "$work/temp"
windows() { printf 'Z:%s' "$1" | tr '/' '\\'; }
{
    printf '@echo off\r\n'
    printf 'set TEMP=%s\r\n' "$(windows "$work/temp")"
    printf 'set TMP=%s\r\n' "$(windows "$work/temp")"
    printf '"%s" record 20\r\n' "$(windows "$work/tree/bin/dtnhost.exe")"
    printf 'exit /b %%ERRORLEVEL%%\r\n'
} >"$work/record.bat"
unset WINEPATH WINEDLLPATH
out=$(WINEDEBUG=-all,err+module "$run" cmd.exe /c "$(windows "$work/record.bat")" 2>&1 </dev/null)
status=$?
printf '%s\n' "$out" | grep -q "^session verdict: ok" ||
    { printf '%s\n' "$out"; fail "record in the installed tree: exit $status, no verdict ok"; }
[ $status -eq 0 ] || { printf '%s\n' "$out"; fail "record exited $status"; }
ls -d "$work"/temp/dtn-support-* >/dev/null 2>&1 ||
    { printf '%s\n' "$out"; ls -la "$work/temp"; fail "the session did not run in the work folder's temp"; }
echo "the installed tree runs on its own: session verdict ok, in its own temp folder"
