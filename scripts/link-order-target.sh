#!/usr/bin/env bash
# Writes the link order of scripts/link-order.txt for the target being
# built, from the functions its objects define: the build runs it before
# linking the binary.
#
#   scripts/link-order-target.sh NM LIST OUT OBJECT...
#
# link-order.txt is written on x86-64, where size_t and uint64_t mangle as
# "m" and int64_t as "l"; on a 32-bit target they are "j", "y" and "x", and
# the compiler clones other functions (".constprop.0", ".isra.0") than on
# x86-64. Each name of the list that the target lacks is matched, by its
# demangled form with the integer types, the width suffixes of numbers and
# the clone marks set aside, to the target's functions of that form, which
# take its place. A name that matches nothing stays as it is: the linker
# ignores names the program does not have.
set -euo pipefail
[ $# -ge 4 ] || { echo "usage: $0 NM LIST OUT OBJECT..." >&2; exit 2; }
nm=$1 list=$2 out=$3
shift 3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The form a name is matched by.
key() {
  c++filt | sed -E \
    -e 's/ \[clone [^]]*\]//g' \
    -e 's/\b(unsigned (long long|long|int)|long long|long|int)\b/#/g' \
    -e 's/\b([0-9]+)(ull|ul|u|ll|l)\b/\1/g'
}

"$nm" --defined-only --format=posix "$@" 2>/dev/null |
  awk 'NF >= 2 && $2 ~ /^[TtWw]$/ { print $1 }' | LC_ALL=C sort -u >"$tmp/names"
key <"$tmp/names" >"$tmp/keys"
key <"$list" >"$tmp/listkeys"
# names and keys line up line by line, as do the list and its keys.
paste -d '\n' "$tmp/keys" "$tmp/names" >"$tmp/pairs"
paste -d '\n' "$tmp/listkeys" "$list" >"$tmp/listpairs"
awk '
  FNR == 1 { file++ }
  file == 1 && FNR % 2 == 1 { k = $0; next }
  file == 1 { byKey[k] = byKey[k] SUBSEP $0; have[$0] = 1; next }
  FNR % 2 == 1 { k = $0; next }
  {
    if (!($0 in done)) { print; done[$0] = 1 }
    # A name the target has is that very function.
    if ($0 in have) next
    n = split(substr(byKey[k], 2), same, SUBSEP)
    for (i = 1; i <= n; i++) if (!(same[i] in done)) { print same[i]; done[same[i]] = 1 }
  }
' "$tmp/pairs" "$tmp/listpairs" >"$out.new"
mv "$out.new" "$out"
