#!/bin/sh
# The Windows build's session archive, read on Linux by tools the project did not write:
# `dtnhost.exe collect` under Wine on a copy of the example client whose user settings hold a
# long log (several pieces), noise (stored, larger than the block the zip writer holds, so that
# its header is completed on disk), a compressed format, an empty file, a deep folder
# and names that are not ASCII; then `unzip -t`, and Python's zipfile against the document the
# archive holds (tests/check_collection_archive.py), and the files unpacked by unzip.
# Arguments: the source folder, the Windows bin folder, cmake/wine-run. Exit 77: skipped.
set -u
source=$1
windows=$2
run=$3
for tool in unzip python3; do
    command -v $tool >/dev/null 2>&1 || { echo "skipped: no $tool (make test installs unzip)"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The profile beside its own copy of the example client, so that its relative paths lead there.
cp -r "$source/examples/client" "$work/client"
cp "$source/examples/default.toml" "$work/profile.toml"
user="$work/client/settings/user"
python3 - "$user" <<'EOF'
import os, random, sys
user = sys.argv[1]
def write(name, data):
    path = os.path.join(user, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
text = b"".join(b"line %d of a long log\n" % (i % 9973) for i in range(80000))
write("large.log", text)
write("noise.bin", random.Random(7).randbytes(3 << 20))  # past the block the writer holds
write("photo.PNG", text[:5000])
write("empty.txt", b"")
write("a/b/c/deep.ini", b"key = value\n")
write("Grüße/日本語 ファイル.txt", "Unicode\n".encode())
EOF

# Wine gives the first Windows process TEMP and TMP from the prefix's registry: a batch sets them.
mkdir "$work/temp"
win() { printf 'Z:%s' "$1" | tr '/' '\\'; }
{
    printf '@echo off\r\n'
    printf 'set TEMP=%s\r\n' "$(win "$work/temp")"
    printf 'set TMP=%s\r\n' "$(win "$work/temp")"
    printf '"%s" --profile "%s" --trace "%s" collect\r\n' "$(win "$windows/dtnhost.exe")" \
        "$(win "$work/profile.toml")" "$(win "$work/trace.txt")"
    printf 'exit /b %%ERRORLEVEL%%\r\n'
} >"$work/collect.bat"
out=$(WINEDEBUG=-all "$run" cmd.exe /c "$(win "$work/collect.bat")" 2>&1 </dev/null)
status=$?
[ $status -eq 0 ] || { printf '%s\n' "$out"; fail "collect exited $status"; }
archive=$(ls "$work"/temp/dtn-support-*/DiagnostronSession-*.zip 2>/dev/null)
[ -n "$archive" ] && [ "$(printf '%s\n' "$archive" | wc -l)" -eq 1 ] ||
    { printf '%s\n' "$out"; ls -laR "$work/temp"; fail "no single archive written"; }

unzip -tq "$archive" | grep -q "^No errors detected" || { unzip -t "$archive"; fail "unzip -t"; }
python3 "$source/tests/check_collection_archive.py" "$archive" /large.log=deflated \
    /noise.bin=stored /photo.PNG=stored /empty.txt=stored \
    /DiagnostronTrace.txt=deflated || fail "Python's zipfile"
mkdir "$work/unpacked"
unzip -q "$archive" -d "$work/unpacked" || fail "unzip"
for name in large.log noise.bin "Grüße/日本語 ファイル.txt"; do
    found=$(find "$work/unpacked" -path "*/$name" | head -n 1)
    [ -n "$found" ] && cmp -s "$found" "$user/$name" || fail "$name unpacked differs from the original"
done
echo "the Windows archive reads back whole: $(unzip -Z1 "$archive" | wc -l) members"
