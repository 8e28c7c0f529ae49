#!/usr/bin/env bash
# Every ELF file built in the build tree carries a run path of absolute folders or folders under
# $ORIGIN only: an empty entry stands for the working folder and a relative one for a folder
# under it, where anyone who can write there may plant a library that the program then loads.
# Arguments: the build tree.
set -euo pipefail
build=$1
checked=0 bad=""
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  checked=$((checked + 1))
  # "Library runpath: [a:b]" and "Library rpath: [a:b]", each entry checked ("a:" ends in an
  # empty one).
  bad+=$(readelf -d "$file" | sed -n 's/.*Library r[a-z]*path: \[\(.*\)\]$/\1/p' |
    awk -F: -v file="${file#"$build"/}" '
      $0 == "" { printf "\n  %s: an empty run path", file; next }
      { for (i = 1; i <= NF; i++) if ($i !~ /^(\/|\$ORIGIN(\/|$))/) printf "\n  %s: \047%s\047 in \047%s\047", file, $i, $0 }')
done < <(find "$build" -path "$build/CMakeFiles" -prune -o -path '*/CMakeFiles/*' -prune -o -type f -print0)
[ "$checked" -gt 0 ] || { echo "FAIL: no ELF file in $build" >&2; exit 1; }
if [ -n "$bad" ]; then
  echo "FAIL: empty or relative run path entries:$bad" >&2
  exit 1
fi
echo "run paths: $checked ELF files, every entry absolute or under \$ORIGIN"
