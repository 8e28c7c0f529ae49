#!/bin/sh
# A measurement, not a test of the suite: kills dtnhost COMMAND (collect or record) with SIGKILL
# at a random moment, ROUNDS times, each kill followed at once by a whole session of the same
# command, on a copy of the example client with one 4 MiB installation log (so that kills land
# while files are written). It counts and prints:
#   failed   next sessions that did not end with exit 0
#   left     temporaries (.dtn-write-*) still there after the next whole session: a killed
#            session's temporary that survived two sessions
#   cut      files under their real names, after a kill, that are neither the last whole
#            session's file, nor that file with lines appended, nor (for what each session
#            writes anew: the page, the document, the archive) whole by their form, nor a log
#            copied whole under its source's name before the session renamed it
# and exits 1 when any count is not 0. The tool a killed record leaves is stopped by the next
# session, as a user's next session does.
#   tests/kill-sessions.sh COMMAND [ROUNDS] [BUILD]   (ROUNDS default 1000, BUILD the build folder, default build)
set -eu
cd "$(dirname "$0")/.."
command=${1:?collect or record}
rounds=${2:-1000}
build=${3:-build}
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
host="$build/bin/dtnhost"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r examples/client "$work/client"
head -c 4194304 /dev/urandom | base64 >"$work/client/install/InstallData/log/client.log"
sed -e "s|^# temp_folder:.*|temp_folder = \"$work/support\"|" \
    -e "s|installation_folder = \"client/install\"|installation_folder = \"$work/client/install\"|" \
    examples/default.toml >"$work/profile.toml"
support="$work/support"
# The mailslots in a folder of the measurement's own: another session of the machine's user
# (another run, a test) never holds the tool's mailslot.
mkdir -m 0700 "$work/runtime"
XDG_RUNTIME_DIR="$work/runtime"
export XDG_RUNTIME_DIR
unset DTN_MAILSLOT_FOLDER DTN_SUPPORT_FOLDER 2>/dev/null || true

run() { # one whole session; its exit code
    if [ "$command" = record ]; then
        "$host" --profile "$work/profile.toml" --quiet record 20 </dev/null >"$work/last.txt" 2>&1
    else
        "$host" --profile "$work/profile.toml" --quiet collect </dev/null >"$work/last.txt" 2>&1
    fi
}

snapshot() { # the last whole session's files, the archives left out
    rm -rf "$work/reference"
    mkdir "$work/reference"
    (cd "$support" && find . -type f ! -name '*.zip' ! -path '*.dtn-write-*' -print) |
        while IFS= read -r f; do
            mkdir -p "$work/reference/$(dirname "$f")"
            cp "$support/$f" "$work/reference/$f"
        done
}

whole_by_form() { # whether a file each session writes anew is whole
    case "$1" in
    *.zip) unzip -tqq "$1" >/dev/null 2>&1 ;;
    *.json) [ "$(tail -c 2 "$1" | tr -d '\n')" = "}" ] ;;
    *.html) tail -c 20 "$1" | grep -q '</html>' ;;
    */DiagnostronReport.txt | */DiagnostronStartReport.txt) true ;; # the tool's own log
    *) false ;;
    esac
}

start=$(date +%s%N)
run || { echo "the first whole session failed:"; cat "$work/last.txt"; exit 1; }
whole_ms=$((($(date +%s%N) - start) / 1000000))
snapshot
failed=0 left=0 cut=0 temporaries=0
i=0
while [ "$i" -lt "$rounds" ]; do
    i=$((i + 1))
    if [ "$command" = record ]; then
        "$host" --profile "$work/profile.toml" --quiet record 20 </dev/null >/dev/null 2>&1 &
    else
        "$host" --profile "$work/profile.toml" --quiet collect </dev/null >/dev/null 2>&1 &
    fi
    pid=$!
    # A moment from 0 to 1.2 times a whole session.
    ms=$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')
    ms=$((ms % (whole_ms * 12 / 10 + 1)))
    sleep "$((ms / 1000)).$(printf '%03d' $((ms % 1000)))"
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    temporaries=$((temporaries + $(find "$support" -name '.dtn-write-*' | wc -l)))
    (cd "$support" && find . -type f ! -path '*.dtn-write-*' -print) >"$work/files"
    while IFS= read -r f; do
        r="$work/reference/$f"
        if [ -f "$r" ] && cmp -s "$r" "$support/$f"; then continue; fi
        if [ -f "$r" ] && cmp -s -n "$(stat -c %s "$r")" "$r" "$support/$f"; then continue; fi
        if whole_by_form "$support/$f"; then continue; fi
        # A log copied whole under its source's name, killed before the session gave it its
        # safe name: whole when it is the source file.
        source="$work/client/install/InstallData/log/${f#*/InstalledMedia/}"
        if [ -f "$source" ] && cmp -s "$source" "$support/$f"; then continue; fi
        cut=$((cut + 1))
        echo "round $i: cut or changed: $f"
    done <"$work/files"
    # Each session leaves an archive of its own: checked above, then removed, so that the
    # measurement does not fill the disk.
    find "$support" -maxdepth 1 -name '*.zip' -delete
    if ! run; then
        failed=$((failed + 1))
        echo "round $i: the next session failed:"
        tail -5 "$work/last.txt"
    fi
    for f in "$support"/*.zip; do
        [ -f "$f" ] || continue
        whole_by_form "$f" || { cut=$((cut + 1)); echo "round $i: a cut archive: $f"; }
        rm -f "$f"
    done
    n=$(find "$support" -name '.dtn-write-*' | wc -l)
    if [ "$n" -gt 0 ]; then
        left=$((left + n))
        echo "round $i: $n temporaries survived two sessions"
    fi
    snapshot
    [ $((i % 50)) -ne 0 ] || echo "$command: $i kills: failed $failed, left $left, cut $cut"
done
echo "$command: $rounds kills (whole session $whole_ms ms): failed $failed, left $left, cut $cut;" \
    "temporaries seen right after a kill: $temporaries"
[ "$failed" -eq 0 ] && [ "$left" -eq 0 ] && [ "$cut" -eq 0 ]
