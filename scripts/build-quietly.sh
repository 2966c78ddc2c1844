#!/usr/bin/env bash
# build-quietly.sh LOG CMAKE-ARGS...: runs one cmake step (configure or
# build) with its whole output in LOG, showing only a progress line on
# stderr when it is a terminal; on failure it prints the end of the log and the log's path.
set -euo pipefail
log=$1
shift
mkdir -p "$(dirname "$log")"
what="building"
[ "${1:-}" = "--build" ] || what="configuring"
tty=0
[ -t 2 ] && tty=1
status=0
{ cmake "$@" 2>&1 || echo "build-quietly: exit $?"; } | tee "$log" | {
  last=""
  while IFS= read -r line; do
    case $line in
      \[*/*\]*)
        step=${line%%]*}]
        if [ $tty = 1 ] && [ "$step" != "$last" ]; then printf '\r\033[K%s %s' "$what" "$step" >&2; fi
        last=$step
        ;;
    esac
  done
  [ $tty = 1 ] && printf '\r\033[K' >&2
  true
}
if grep -q '^build-quietly: exit ' "$log"; then
  tail -n 60 "$log" >&2
  echo "$what failed; the full log is $log" >&2
  status=1
fi
exit $status
