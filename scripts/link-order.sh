#!/usr/bin/env bash
# Writes scripts/link-order.txt: the functions of the binary that typical
# runs execute, in the order the linker lays them out first (lld's
# --symbol-ordering-file). A file-backed page is mapped with its
# neighbours when first touched (the kernel's fault-around, 64 KiB), so
# code scattered over the whole text makes each run's resident set nearly
# the size of the text; laid out together, a one-command run maps only
# the part it executes. Run by hand after larger changes: functions the
# file does not name simply follow the named ones, and names no longer in
# the program are ignored, so a stale file costs memory, never
# correctness.
#
#   scripts/link-order.sh [--binary PATH]   (a Release build, default build/rel/tessarn-trel)
#
# Each run executes under callgrind (valgrind), which lists every function
# executed. The runs, in the order their functions are laid out:
#   exec     one command over SSH to a private sshd on a free loopback port
#   cli      version, devices list, status --local
#   ui       the interface in tmux: the Dashboard, the System screen, a
#            session with some output, quit
# Functions are grouped by the set of runs that executed them, the groups
# of exec first, so every run's functions lie in as few places as they can.
# The typed text is for the remote shell to expand.
# shellcheck disable=SC2016
set -euo pipefail
# shellcheck source=../bench/sshd.sh
source "$(dirname "$0")/../bench/sshd.sh"

bin=build/rel/tessarn-trel
while [ $# -gt 0 ]; do
  case $1 in
    --binary) bin=$2; shift ;;
    *) echo "usage: $0 [--binary PATH]" >&2; exit 2 ;;
  esac
  shift
done
[ -x "$bin" ] || { echo "no binary at $bin (build a Release tree)" >&2; exit 2; }
for p in valgrind tmux /usr/sbin/sshd ssh-keygen; do
  command -v "$p" >/dev/null || { echo "$p is needed" >&2; exit 2; }
done
bin=$(readlink -f "$bin")
out=$(cd "$(dirname "$0")" && pwd)/link-order.txt

bench_workdir order
export TESSARN_TREL_HOME="$w/conf"
cg() { valgrind -q --tool=callgrind --demangle=no --callgrind-out-file="$w/cg.$1.%p" "${@:2}"; }

start_bench_sshd

echo "exec" >&2
cg exec "$bin" exec --device bench --cmd 'echo one; sleep 1' >/dev/null
echo "cli" >&2
cg cli "$bin" version >/dev/null
cg cli "$bin" devices list >/dev/null
cg cli "$bin" status --local >/dev/null || true

echo "ui" >&2
screen() { tmx capture-pane -p -t ui 2>/dev/null || true; }
wait_for() {
  for _ in $(seq 1200); do screen | grep -Eq -- "$1" && return 0; sleep 0.1; done
  echo "timed out waiting for /$1/; the screen:" >&2; screen >&2; return 1
}
tmx new-session -d -s ui -x 120 -y 40 \
  "valgrind -q --tool=callgrind --demangle=no --callgrind-out-file=$w/cg.ui.%p $bin"
wait_for 'System local · [0-9]+s ago'
tmx send-keys -t ui -l 5; wait_for 'Top processes'; sleep 8
tmx send-keys -t ui -l 2; wait_for 'bench'; tmx send-keys -t ui Enter; sleep 5
tmx send-keys -t ui -l 'echo ready-$((1+1))'; tmx send-keys -t ui Enter; wait_for 'ready-2'
tmx send-keys -t ui -l 'seq 1 3000; echo done-$((1+1))'; tmx send-keys -t ui Enter; wait_for 'done-2'
tmx send-keys -t ui C-q
for _ in $(seq 300); do tmx has-session -t ui 2>/dev/null || break; sleep 0.1; done

# The functions of the binary each run executed: callgrind names each
# object (ob=, cob=) and function (fn=, cfn=) once with "(id) name" and
# then by "(id)" alone.
for run in exec cli ui; do
  ls "$w"/cg."$run".* >/dev/null
  cat "$w"/cg."$run".* | awk -v bin="$bin" '
    function def(s, table,   id, name) {
      id = s; sub(/\).*/, "", id); sub(/^\(/, "", id)
      name = s; if (sub(/^\([0-9]+\) /, "", name)) table[id] = name
      return table[id]
    }
    /^(ob|cob)=\(/ { o = def(substr($0, index($0, "=") + 1), obs); if (/^ob=/) cur = o; next }
    /^(fn|cfn)=\(/ {
      f = def(substr($0, index($0, "=") + 1), fns)
      # A recursion level (a quote and a number after the name) is the
      # same function; an address or "(below main)" names none.
      sub(/\047[0-9]+$/, "", f)
      if (/^fn=/ && cur == bin && f !~ /^(0x|\()/) print f
    }
  ' | sort -u >"$w/fns.$run"
  echo "$run: $(wc -l <"$w/fns.$run") functions" >&2
done

# The C runtime's start-up code first (callgrind counts it as below main),
# then the functions grouped by the runs that executed them (exec's
# first), each group by name.
printf '%s\n' _start deregister_tm_clones register_tm_clones __do_global_dtors_aux frame_dummy >"$out.new"
awk '
  FNR == 1 { run++ }
  { seen[$0] = seen[$0] "" run }
  END { for (f in seen) {
          k = ""; for (r = 1; r <= run; r++) k = k (index(seen[f], r) ? "0" : "1")
          print k, f } }
' "$w/fns.exec" "$w/fns.cli" "$w/fns.ui" | LC_ALL=C sort | cut -d' ' -f2 >>"$out.new"
mv "$out.new" "$out"
echo "wrote $out ($(wc -l <"$out") functions)" >&2
