#!/usr/bin/env bash
# Builds the project as a subproject of another (add_subdirectory): no tests, no tools, no
# GoogleTest needed; the parent's program runs a service on a profile it names, in the build
# tree and once the parent is installed (the libraries installed with it). With "shared", the
# subproject's tests also configure when asked for; with "static" (BUILD_SHARED_LIBS=OFF) the
# libraries are static and linked into the program.
# Arguments: the source tree, this folder, the cmake program, shared or static.
set -euo pipefail
source=$1 here=$2 cmake=$3 kind=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/dtn-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
unset DTN_PROFILE DTN_TRACE

shared=ON
[ "$kind" = static ] && shared=OFF
"$cmake" -S "$here/parent" -B "$work/build" -DDTN_SOURCE="$source" -DBUILD_SHARED_LIBS=$shared \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON >"$work/log" 2>&1 ||
  { cat "$work/log"; fail "configure"; }
"$cmake" --build "$work/build" -j 4 >>"$work/log" 2>&1 || { cat "$work/log"; fail "build"; }
for target in dtn_tests dtnhost Diagnostron.exe; do
  [ -z "$(find "$work/build" -name "$target" -type f)" ] || fail "$target was built in a subproject"
done
libraries=$(find "$work/build" -name 'libZALDTN*.so*' -type f)
if [ "$kind" = static ]; then
  [ -z "$libraries" ] || fail "shared libraries built with BUILD_SHARED_LIBS=OFF: $libraries"
  [ -n "$(find "$work/build" -name 'libZALDTNRichClient.a')" ] || fail "no static library"
else
  [ -n "$libraries" ] || fail "no shared library"
fi

profile="$work/parent.toml"
printf '[connection]\nserver_name = "epsilon-zeta-space"\nprotocol = "https"\nport = "9443"\nuri = "depot"\n' >"$profile"
expected="GetConnectionParameters -> 0x00000000: https://epsilon-zeta-space:9443/depot"
out=$(DTN_PROFILE="$profile" "$work/build/consumer")
[ "$out" = "$expected" ] || fail "consumer printed: $out"

# The parent installs its program: the libraries it needs come with it.
"$cmake" --install "$work/build" --prefix "$work/prefix" >>"$work/log" 2>&1 || { cat "$work/log"; fail "install"; }
out=$(DTN_PROFILE="$profile" "$work/prefix/bin/consumer" 2>&1) || fail "installed consumer: $out"
[ "$out" = "$expected" ] || fail "installed consumer printed: $out"
[ ! -e "$work/prefix/include" ] || fail "headers installed without the package"

if [ "$kind" = shared ]; then
  # The subproject's own tests, asked for: the configure finds the project's files in its own
  # source tree, not the parent's.
  "$cmake" -S "$here/parent" -B "$work/with-tests" -DDTN_SOURCE="$source" -DDTN_BUILD_TESTS=ON \
    >"$work/tests.log" 2>&1 || { cat "$work/tests.log"; fail "configure with DTN_BUILD_TESTS=ON"; }
fi
echo "built as a subproject ($kind libraries), run in the build tree and installed"
