#!/usr/bin/env bash
# Builds the project as a subproject of another (add_subdirectory): no tests, no tools, no
# GoogleTest needed; the parent's program runs a service.
# Arguments: the source tree, this folder, the cmake program.
set -euo pipefail
source=$1 here=$2 cmake=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/dtn-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cmake" -S "$here/parent" -B "$work/build" -DDTN_SOURCE="$source" \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON >"$work/log" 2>&1 ||
  { cat "$work/log"; fail "configure"; }
"$cmake" --build "$work/build" -j 4 >>"$work/log" 2>&1 || { cat "$work/log"; fail "build"; }
for target in dtn_tests dtnhost Diagnostron.exe; do
  [ -z "$(find "$work/build" -name "$target" -type f)" ] || fail "$target was built in a subproject"
done
out=$("$work/build/consumer")
[ "$out" = "IsServerInCloud -> 0x00000000, in cloud: 1" ] || fail "consumer printed: $out"
echo "built as a subproject"
