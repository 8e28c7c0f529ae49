#!/usr/bin/env bash
# Installs the build tree into a temporary prefix; builds and runs a consumer found through
# find_package (naming its host profile through the stand-in's control API) and one through
# pkg-config (naming it and the trace file in DTN_PROFILE and DTN_TRACE); moves the installed
# tree and checks that the demo host still shows the catalog's texts, and names where it looked
# once the catalog is gone.
# Arguments: the build tree, this folder, the cmake program.
set -euo pipefail
build=$1 here=$2 cmake=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/dtn-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
unset DTN_CATALOG_DIR DTN_PROFILE DTN_TRACE

"$cmake" --install "$build" --prefix "$work/prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }
for f in include/ZALDTNRichClient/ZALDTNRichClientSessionServices.h \
         include/ZALDTNRichClient/VEMUnicodeString.h \
         share/ZALDTNRichClient/catalog/ZALDTNRichClientMessages.msgcat \
         include/ZALDTNRichClient/standin/StandIn.h include/ZALDTNRichClient/standin/Trace.h \
         bin/dtnhost bin/Diagnostron.exe; do
  [ -e "$work/prefix/$f" ] || fail "not installed: $f"
done
[ ! -e "$work/prefix/include/ZALDTNRichClient/ZALDTNRichClientGuard.h" ] || fail "the internal guard header is installed"

# The consumers' own host profile.
profile="$work/consumer.toml"
printf '[connection]\nserver_name = "gamma-delta-space"\nprotocol = "https"\nport = "8443"\nuri = "vault"\n' >"$profile"
expected="GetConnectionParameters -> 0x00000000: https://gamma-delta-space:8443/vault"

# A consumer with find_package.
"$cmake" -S "$here/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix" >"$work/consumer.log" 2>&1 ||
  { cat "$work/consumer.log"; fail "consumer configure"; }
"$cmake" --build "$work/consumer" >>"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "consumer build"; }
out=$("$work/consumer/consumer" "$profile")
[ "$out" = "$expected" ] || fail "consumer printed: $out"

# A consumer with pkg-config.
pc=$(find "$work/prefix" -name ZALDTNRichClient.pc)
[ -n "$pc" ] || fail "no pkg-config file"
flags=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs ZALDTNRichClient)
libdir=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --variable=libdir ZALDTNRichClient)
# shellcheck disable=SC2086
c++ -std=c++17 "$here/consumer/main.cpp" $flags -Wl,-rpath,"$libdir" -o "$work/pc-consumer"
out=$(DTN_PROFILE="$profile" DTN_TRACE="$work/consumer-trace.txt" "$work/pc-consumer")
[ "$out" = "$expected" ] || fail "pkg-config consumer printed: $out"
grep -q "\[in\] ZALDTNRichClientSessionServices::GetConnectionParameters$" "$work/consumer-trace.txt" ||
  fail "no trace in DTN_TRACE's file: $(cat "$work/consumer-trace.txt" 2>&1)"
# A profile that cannot be loaded is named, and the service fails for want of it.
out=$(DTN_PROFILE="$work/missing.toml" "$work/pc-consumer" 2>&1) && fail "a missing profile: $out"
grep -q "^DTN_PROFILE: $work/missing.toml:0: cannot read the profile file" <<<"$out" ||
  fail "the missing profile is not named: $out"

# The installed tree, moved: programs, libraries and the catalog still find each other.
mv "$work/prefix" "$work/moved"
profile="$work/popup.toml"
printf '[frame]\nmain_window = true\n[dialogs]\nanswer = "auto"\n' >"$profile"
out=$("$work/moved/bin/dtnhost" --profile "$profile" message MaxPeriodReached 2>&1) || fail "moved dtnhost: $out"
grep -q "Message: The maximum recording time has been reached." <<<"$out" || fail "no catalog text: $out"
"$work/moved/bin/dtnhost" --version | grep -qx "dtnhost [0-9]*\.[0-9]*\.[0-9]*" || fail "version"
# Without --profile, the installed default profile beside the program (marked to tell it from
# the source tree's).
sed -i 's/plm-eu1-space/moved-eu1-space/' "$work/moved/share/ZALDTNRichClient/examples/default.toml"
out=$("$work/moved/bin/dtnhost" connection 2>&1) || fail "moved dtnhost connection: $out"
grep -q "server name: *moved-eu1-space" <<<"$out" || fail "not the installed default profile: $out"

# Without its default profile, the installed program names the one it looked for, never one of
# the build or source tree.
mv "$work/moved/share/ZALDTNRichClient/examples/default.toml" "$work/default.toml"
out=$("$work/moved/bin/dtnhost" connection 2>&1) && fail "no default profile: $out"
[ "$out" = "dtnhost: $work/moved/share/ZALDTNRichClient/examples/default.toml:0: cannot read the profile file: it does not exist (errno 2)" ] ||
  fail "the missing default profile is not the installed one: $out"
mv "$work/default.toml" "$work/moved/share/ZALDTNRichClient/examples/default.toml"

# Without its catalog, the pop-up step says where it looked.
rm -r "$work/moved/share/ZALDTNRichClient/catalog"
out=$("$work/moved/bin/dtnhost" --profile "$profile" message MaxPeriodReached 2>&1) || true
grep -q "catalog ZALDTNRichClientMessages not found: looked for $work/moved/share/ZALDTNRichClient/catalog/ZALDTNRichClientMessages.msgcat" <<<"$out" ||
  fail "missing catalog not named: $out"
echo "installed, consumed and moved"
