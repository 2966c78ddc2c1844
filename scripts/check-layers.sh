#!/usr/bin/env bash
# Fails when an include under src/ goes up or sideways: each folder may
# include only the folders below it (and itself), a screen never another
# screen, the kit never the loop. The includes not yet moved down are listed
# one per line in scripts/layers-allowed.txt ("file -> header"); one not
# listed fails, and so does a listed one that is gone, so the list only
# shrinks.
set -euo pipefail
set -f  # the layer patterns below are patterns, not file names
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

allowed() {  # the folders a layer may include
  case "$1" in
    base) echo "base" ;;
    style) echo "base style" ;;
    config) echo "base config" ;;
    sshx) echo "base config style sshx" ;;
    sysinfo) echo "base config style sshx sysinfo" ;;
    term) echo "base style term" ;;
    ui) echo "base style term ui" ;;
    app) echo "base config style sshx sysinfo term ui app" ;;
    screens/*) echo "base config style sshx sysinfo term ui app $1" ;;
    root) echo "base config style sshx sysinfo term ui app screens/* root" ;;
    headless) echo "base config style sshx sysinfo term ui app screens/* root headless" ;;
    cli) echo "*" ;;
    *) echo "" ;;
  esac
}

found=$(mktemp)
trap 'rm -f "$found"' EXIT
status=0
while IFS= read -r file; do
  rel=${file#src/}
  case "$rel" in
    screens/*/*) layer=$(echo "$rel" | cut -d/ -f1-2) ;;
    */*) layer=${rel%%/*} ;;
    *) continue ;;  # main.cpp
  esac
  ok=$(allowed "$layer")
  if [ -z "$ok" ]; then
    echo "check-layers: $file: folder $layer has no place in the layers" >&2
    status=1
    continue
  fi
  while IFS= read -r header; do
    dir=${header%/*}
    case "$header" in screens/*/*) dir=$(echo "$header" | cut -d/ -f1-2) ;; esac
    fits=0
    for a in $ok; do
      # shellcheck disable=SC2053 # a pattern on purpose: screens/* and *
      if [[ "$dir" == $a ]]; then fits=1; break; fi
    done
    [ "$fits" = 1 ] || echo "$file -> $header" >>"$found"
  done < <(sed -n 's/^#include "\([a-z0-9_/]*\.hpp\)".*/\1/p' "$file")
done < <(find src -name '*.hpp' -o -name '*.cpp' | sort)

list=scripts/layers-allowed.txt
new=$(grep -vxF -f <(grep -v '^#' "$list") "$found" || true)
gone=$(grep -v '^#' "$list" | grep -vxF -f "$found" || true)
if [ -n "$new" ]; then
  echo "check-layers: includes against the layers:" >&2
  echo "$new" | sed 's/^/  /' >&2
  status=1
fi
if [ -n "$gone" ]; then
  echo "check-layers: no longer included, take them off $list:" >&2
  echo "$gone" | sed 's/^/  /' >&2
  status=1
fi
# A screen with a definition of its own is whole in its folder: root lists
# its definition and reads none of its state.
while IFS= read -r header; do
  grep -qE 'inline constexpr tui::ScreenDef k([A-Z][A-Za-z]*)?Def\b' "$header" || continue
  name=$(basename "$(dirname "$header")")
  reach=$(grep -rnE "[.>]${name}(->|\.)|screens::${name}::[A-Za-z_]+" src/root |
    grep -vE "screens::${name}::k([A-Z][A-Za-z]*)?Def\b" || true)
  if [ -n "$reach" ]; then
    echo "check-layers: root reaches into the ${name} screen; ask it through its definition or an intent:" >&2
    echo "$reach" | sed 's/^/  /' >&2
    status=1
  fi
done < <(find src/screens -name '*.hpp' | sort)
# Nor by the other names a state goes by: the short names the screens give
# their states for the tests, a look-up by type (stateOf, screenState), or
# the App's handles, with or without a prefix. The handles' own
# declarations in root/app.hpp, for the tests and the demonstration, are
# the one place these names stand.
aliases=$(find src/screens -name '*.hpp' -exec sed -nE 's/^using ([A-Za-z]+) = screens::[a-z_]+::State;.*/\1/p' {} + | sort | paste -sd'|')
handles=$(sed -nE 's/.* ([a-z_]+) = \*?screenState<.*/\1/p' src/root/app.hpp | paste -sd'|')
declared='^src/root/app\.hpp:[0-9]+: +[^ ].* [a-z_]+ = \*?screenState<[A-Za-z]+>\(ScreenID::[A-Za-z]+\)(->screen)?;$'
own='^src/root/app\.hpp:[0-9]+: +(\[\[nodiscard\]\] std::shared_ptr<S> screenState\(ScreenID id\) const \{|return std::static_pointer_cast<S>\(parts_\.states)'
names="\\b(stateOf|screenState) *<"
[ -n "$aliases" ] && names="$names|\\b($aliases)\\b"
[ -n "$handles" ] && names="$names|(^|[^A-Za-z0-9_:.>/\"])($handles) *(\\.|->)[A-Za-z_]|(\\.|->)($handles)\\b *([^ (]|\$)"
reach=$(grep -nE "$names" $(find src/root -name "*.[ch]pp" | sort) | grep -vE "$declared" | grep -vE "$own" || true)
if [ -n "$reach" ]; then
  echo "check-layers: root names a screen's state; ask it through its definition or an intent:" >&2
  echo "$reach" | sed 's/^/  /' >&2
  status=1
fi

# The context is the App's member, not its base: nothing downcasts a context
# or opens its parts again.
reach=$(grep -rnE '\bappOf\b|using Context::' src || true)
if [ -n "$reach" ]; then
  echo "check-layers: a context reached past; ask an intent or pass what is needed:" >&2
  echo "$reach" | sed 's/^/  /' >&2
  status=1
fi
# Root's own code reaches the context through context() and what it shows
# through parts(); the App's handles by the parts' names are for tests and
# the demonstration.
reach=$(grep -rnE '\b(app|a)(\.|->)(store|th|sampler|snap|series|w|h|modal|toast|streams|nextID|env|drawnAt|data|setToast)\b' \
  src/root || true)
if [ -n "$reach" ]; then
  echo "check-layers: root uses a handle of tests and the demonstration; use context() or parts():" >&2
  echo "$reach" | sed 's/^/  /' >&2
  status=1
fi

# A screen's own tests drive it without root: a context of their own.
reach=$(grep -nE '^#include "(root|headless|cli)/' tests/screens/*.cpp tests/support/screen_context.hpp \
  tests/support/jobs.hpp 2>/dev/null || true)
if [ -n "$reach" ]; then
  echo "check-layers: a screen's tests include root; drive the screen against its own context:" >&2
  echo "$reach" | sed 's/^/  /' >&2
  status=1
fi

[ "$status" = 0 ] && echo "check-layers: ok ($(grep -vc '^#' "$list") includes still to move down)"
exit "$status"
