#!/usr/bin/env bash
# What the shared libraries export, read from the files as a consumer's linker sees them: the
# service library its five service classes' members (service-exports.txt) and nothing else; the
# platform library its interface (the host's classes and functions, the stand-in's control API
# and OS layer), no toml++ and no standard library template.
# Arguments: elf or pe, the service library, the platform library, the list of the services.
set -euo pipefail
format=$1 service=$2 platform=$3 expected=$4
fail() { echo "FAIL: $*" >&2; exit 1; }

# One demangled name a line.
exports() {
  if [ "$format" = elf ]; then
    nm -DC --defined-only "$1" | sed -E 's/^[0-9a-f]* [A-Za-z] //'
  else
    x86_64-w64-mingw32-objdump -p "$1" |
      sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^\s*\[ *[0-9]*\] //p' |
      x86_64-w64-mingw32-c++filt
  fi
}

names=$(exports "$service" | sort -u)
[ -n "$names" ] || fail "no export read from $service"
# The classes' run-time type information goes with them on Windows (dllexport of a class).
functions=$(grep -Ev '^(typeinfo for|typeinfo name for|vtable for) ZALDTNRichClient[A-Za-z]*$' <<<"$names" || true)
if ! difference=$(diff <(sort -u "$expected") <(printf '%s\n' "$functions")); then
  printf '%s\n' "$difference" >&2
  fail "$service: the exports differ from the service classes' members (< missing, > extra)"
fi

names=$(exports "$platform" | sort -u)
grep -q '^dtn::standin::SetProfile(dtn::HostProfile const&)$' <<<"$names" ||
  fail "$platform: the control API is not exported"
interface='^((typeinfo|typeinfo name|vtable) for )?(VEM|ZAL|BRH|WebLogonPanel|ENV_|PLMONLINEINSTANCE|dtn::|operator\+\()'
outside=$(grep -Ev "$interface" <<<"$names" || true)
toml=$(grep -i 'toml' <<<"$names" || true)
if [ -n "$outside$toml" ]; then
  printf '%s\n' "$outside" "$toml" | sort -u | head -20 >&2
  fail "$platform exports $(printf '%s\n' "$outside" "$toml" | sort -u | grep -c .) names outside its interface"
fi
echo "exports: $(exports "$service" | grep -c .) from the service library, $(grep -c . <<<"$names") from the platform library, all of their interfaces"
