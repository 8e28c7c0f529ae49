#!/bin/sh
# The same algorithm on both systems: the traces of `dtnhost connection`, `collect` and `start`
# on the default profile, written by the Linux programs and by the Windows programs under Wine,
# are equal line for line once the temp folder and the examples folder are spelled the same.
# Arguments: the source folder, the Linux bin folder, the Windows bin folder. Exit 77: skipped.
set -u
source=$1
linux=$2
windows=$3
run="$source/cmake/wine-run"
if [ ! -x "$linux/dtnhost" ]; then
    echo "skipped: no Linux build in $linux (make build)"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Under Wine the default temp folder lies in the prefix's user temp folder.
wintemp=$("$run" cmd.exe /c echo %TEMP% | tr -d '\r')
wintemp_unix=$("$run" winepath.exe -u "$wintemp" 2>/dev/null | tr -d '\r')
examples_windows=$(printf 'Z:%s\\examples' "$source" | tr '/' '\\')

normalise() {
    # $1: the examples folder as that system spells it. The host's process id is {pid}.
    # Each trace file line starts with its time and thread: "YYYY-MM-DDThh:mm:ss.mmmZ tN ".
    EXAMPLES="$1" perl -0pe 's/\r$//mg; s/^\d{4}-\d\d-\d\dT\S+Z t\d+ //mg; s/\S*dtn-support-[\w-]*/{temp}/g;
        s/\Q$ENV{EXAMPLES}\E/{examples}/g; s/ \((?:errno|Windows error) \d+\)/ ({code})/g;
        if (/sCurrentProcessIdAsString (\d+)/) { my $pid = $1; s/\b$pid\b/{pid}/g; }'
}

# The tool that `start` launches plays an empty script and ends at once, so that it leaves no
# mailslot behind for the next test.
DIAGNOSTRON_SCRIPT=
export DIAGNOSTRON_SCRIPT

status=0
for command in connection collect start; do
    mkdir -p "$work/linux-$command"
    TMPDIR="$work/linux-$command" "$linux/dtnhost" --trace "$work/linux-$command.trace" "$command" \
        >/dev/null 2>&1 </dev/null
    [ -n "$wintemp_unix" ] && rm -rf "$wintemp_unix"/dtn-support-*
    "$run" "$windows/dtnhost.exe" --trace "$(printf 'Z:%s' "$work/windows-$command.trace" | tr '/' '\\')" \
        "$command" >/dev/null 2>&1 </dev/null
    normalise "$source/examples" <"$work/linux-$command.trace" >"$work/linux-$command.txt"
    normalise "$examples_windows" <"$work/windows-$command.trace" >"$work/windows-$command.txt"
    if [ ! -s "$work/linux-$command.txt" ]; then
        echo "dtnhost $command: no Linux trace"
        status=1
    elif ! diff -u "$work/linux-$command.txt" "$work/windows-$command.txt"; then
        echo "dtnhost $command: the Windows trace differs from the Linux trace"
        status=1
    else
        echo "dtnhost $command: $(wc -l <"$work/linux-$command.txt") trace lines, the same on both"
    fi
done
sleep 1
[ -n "$wintemp_unix" ] && rm -rf "$wintemp_unix"/dtn-support-*
exit $status
