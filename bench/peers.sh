#!/usr/bin/env bash
# The interface's cost on this machine against the programs people compare
# it with, measured side by side in one run, each pair back to back, as
# medians over the rounds: run by hand, not in CI.
#
#   bench/peers.sh [--quick] [--binary PATH] [--rounds N] [--window SEC] [--with-glances] [--flood-only]
#
#   System screen idle   CPU s/min, wake-ups/s, RSS   against htop and btop (3 s refresh)
#   first complete frame (the Dashboard with its sample) against htop's first frame
#   session idle         CPU s/min, wake-ups/s        against an idle ssh to the same account
#   seq 1 1000000        CPU s and peak RSS of the client against ssh, and the CPU
#                        the terminal (the tmux server) spent showing it
#   exec, status --local RSS and CPU                  against ssh and one glances snapshot
#
# Every program runs in its own tmux window of 120x40 on a private socket;
# CPU is utime+stime (children included) of the process and its descendants
# from /proc/PID/stat, wake-ups the context switches of all their threads
# (and apart the voluntary ones, the sleeps the program chose: the others
# are preemptions, which follow the machine's load)
# from /proc/PID/task/*/status. It installs htop and btop when they are
# missing (glances only with --with-glances: it is no dependency of ours),
# starts a private sshd on a free loopback port with generated keys, and
# stops everything it started at the end. The machine's load is printed
# with the table: on a shared machine the figures move with it.
# --flood-only measures the two seq rows alone (a session opened, no idle
# window): the quick loop while working on the read path.
# Lists of pids are split on purpose; the typed text is for the remote shell to expand.
# shellcheck disable=SC2086,SC2016,SC2046
set -euo pipefail
# shellcheck source=sshd.sh
source "$(dirname "$0")/sshd.sh"

rounds=5
window=60
bin=build/release/tessarn-trel
glances=no
only=
while [ $# -gt 0 ]; do
  case $1 in
    --quick) rounds=3 window=15 ;;
    --rounds) rounds=$2; shift ;;
    --window) window=$2; shift ;;
    --binary) bin=$2; shift ;;
    --with-glances) glances=yes ;;
    --flood-only) only=flood ;;
    *) echo "usage: $0 [--quick] [--binary PATH] [--rounds N] [--window SEC] [--with-glances] [--flood-only]" >&2; exit 2 ;;
  esac
  shift
done
[ -x "$bin" ] || { echo "no binary at $bin (build it: cmake --build build/release)" >&2; exit 2; }
bin=$(readlink -f "$bin")

need=()
peers="htop btop tmux"
[ "$only" = flood ] && peers=tmux
for p in $peers; do command -v "$p" >/dev/null || need+=("$p"); done
[ "$glances" = yes ] && ! command -v glances >/dev/null && need+=(glances)
if [ ${#need[@]} -gt 0 ]; then
  echo "installing ${need[*]}" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${need[@]}" >/dev/null
fi

hz=$(getconf CLK_TCK)
bench_workdir peers

now() { date +%s.%N; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

# The pid and its descendants.
tree() {
  { cat /proc/[0-9]*/stat 2>/dev/null || true; } | awk -v root="$1" '
    { s = $0; sub(/^.*\) /, "", s); split(s, f, " "); par[$1] = f[2] }
    END { n = 1; q[1] = root; print root
          for (i = 1; i <= n; i++) for (c in par) if (par[c] == q[i]) { q[++n] = c; print c } }'
}
# utime+stime+cutime+cstime of the pids, in ticks.
ticks() {
  for p in "$@"; do cat "/proc/$p/stat" 2>/dev/null || true; done |
    awk '{ s = $0; sub(/^.*\) /, "", s); split(s, f, " "); t += f[12] + f[13] + f[14] + f[15] } END { print t + 0 }'
}
# Context switches of every thread of the pids: all, then the voluntary ones.
switches() {
  for p in "$@"; do cat /proc/"$p"/task/*/status 2>/dev/null || true; done |
    awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ { t += $2 } /^voluntary_ctxt_switches:/ { v += $2 }
      END { print t + 0, v + 0 }'
}
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
hwm_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }

# Starts a window running the command; prints its pid.
start() {
  tmx kill-session -t peer 2>/dev/null || true
  tmx new-session -d -s peer -x 120 -y 40 "exec $1"
  tmx display-message -p -t peer '#{pane_pid}'
}
screen() { tmx capture-pane -p -t peer 2>/dev/null || true; }
# Waits until the screen matches the extended regex (or the seconds pass).
wait_for() {
  local re=$1 limit=${2:-30} t0
  t0=$(now)
  until screen | grep -Eq -- "$re"; do
    if awk -v a="$t0" -v b="$(now)" -v l="$limit" 'BEGIN { exit !(b - a > l) }'; then
      echo "timed out waiting for /$re/; the screen:" >&2
      screen >&2
      return 1
    fi
    sleep 0.01
  done
}
stop() { tmx kill-session -t peer 2>/dev/null || true; }

# CPU s/min, wake-ups/s, voluntary wake-ups/s and RSS MiB of a pid and its
# descendants over one window.
measure() {
  local root=$1 pids t0 s0 v0 t1 s1 v1
  pids=$(tree "$root"); t0=$(ticks $pids); read -r s0 v0 < <(switches $pids)
  sleep "$window"
  pids=$(tree "$root"); t1=$(ticks $pids); read -r s1 v1 < <(switches $pids)
  awk -v a="$t0" -v b="$t1" -v c="$s0" -v d="$s1" -v e="$v0" -v f="$v1" -v s="$window" -v hz="$hz" \
    -v r="$(rss_kib "$root")" \
    'BEGIN { printf "%.3f %.2f %.2f %.1f\n", (b - a) / hz * 60 / s, (d - c) / s, (f - e) / s, r / 1024 }'
}

# Results: one file per figure and program, a value per line.
put() {
  echo "$3" >>"$w/r.$1.$2"
  echo "  $1 $2 $3" >&2
}
median() {
  [ -s "$w/r.$1.$2" ] || { echo "-"; return; }
  sort -g "$w/r.$1.$2" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

load_before=$(load)
conf="$w/conf"
export TESSARN_TREL_HOME="$conf"
mkdir -p "$w/btop/btop"
printf 'update_ms = 3000\n' >"$w/btop/btop/btop.conf"

start_bench_sshd
sshcmd="ssh -F /dev/null -i $w/id_ed25519 -p $port -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR $user@127.0.0.1"

for r in $(seq "$rounds"); do
  echo "round $r of $rounds (load $(load))" >&2

  if [ "$only" != flood ]; then
  # First complete frame: the Dashboard with its sample; htop with its
  # meters and its process list.
  t0=$(now); start "$bin" >/dev/null; wait_for 'System local · [0-9]+s ago'; t1=$(now); stop
  put frame trel "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')"
  t0=$(now); start "htop -d 30" >/dev/null; wait_for 'Load average.*' && wait_for ' PID '; t1=$(now); stop
  put frame htop "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')"

  # The System screen idle against htop and btop at a 3 s refresh.
  pid=$(start "$bin"); wait_for 'System local · [0-9]+s ago'; tmx send-keys -t peer -l 5
  wait_for 'Top processes'; sleep 4
  read -r cpu wake vwake rss < <(measure "$pid"); stop
  put cpu trel "$cpu"; put wake trel "$wake"; put vwake trel "$vwake"; put rss trel "$rss"
  pid=$(start "htop -d 30"); wait_for 'Load average'; sleep 4
  read -r cpu wake vwake rss < <(measure "$pid"); stop
  put cpu htop "$cpu"; put wake htop "$wake"; put vwake htop "$vwake"; put rss htop "$rss"
  pid=$(start "env XDG_CONFIG_HOME=$w/btop btop"); wait_for '[Cc]pu'; sleep 4
  read -r cpu wake vwake rss < <(measure "$pid"); stop
  put cpu btop "$cpu"; put wake btop "$wake"; put vwake btop "$vwake"; put rss btop "$rss"
  fi

  # A session open and idle, then a flood, against ssh to the same account.
  pid=$(start "$bin"); tpid=$(tmx display-message -p '#{pid}'); wait_for 'Dashboard'; tmx send-keys -t peer -l 2; wait_for 'bench'
  tmx send-keys -t peer Enter; sleep 2
  tmx send-keys -t peer -l 'echo ready-$((1+1))'; tmx send-keys -t peer Enter; wait_for 'ready-2'; sleep 2
  [ "$only" = flood ] || { read -r cpu wake vwake rss < <(measure "$pid")
  put scpu trel "$cpu"; put swake trel "$wake"; put svwake trel "$vwake"; put srss trel "$rss"; }
  a=$(ticks $(tree "$pid")); ta=$(ticks "$tpid"); t0=$(now)
  tmx send-keys -t peer -l 'seq 1 1000000; echo flood-$((1+1))done'; tmx send-keys -t peer Enter
  wait_for 'flood-2done' 600; t1=$(now)
  put flood trel "$(awk -v a="$a" -v b="$(ticks $(tree "$pid"))" -v hz="$hz" 'BEGIN { print (b - a) / hz }')"
  put floodterm trel "$(awk -v a="$ta" -v b="$(ticks "$tpid")" -v hz="$hz" 'BEGIN { print (b - a) / hz }')"
  put floodwall trel "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')"
  put fhwm trel "$(awk -v k="$(hwm_kib "$pid")" 'BEGIN { print k / 1024 }')"
  stop
  pid=$(start "$sshcmd -tt"); tpid=$(tmx display-message -p '#{pid}'); sleep 2
  tmx send-keys -t peer -l 'echo ready-$((1+1))'; tmx send-keys -t peer Enter; wait_for 'ready-2'; sleep 2
  [ "$only" = flood ] || { read -r cpu wake vwake rss < <(measure "$pid")
  put scpu ssh "$cpu"; put swake ssh "$wake"; put svwake ssh "$vwake"; put srss ssh "$rss"; }
  a=$(ticks $(tree "$pid")); ta=$(ticks "$tpid"); t0=$(now)
  tmx send-keys -t peer -l 'seq 1 1000000; echo flood-$((1+1))done'; tmx send-keys -t peer Enter
  wait_for 'flood-2done' 600; t1=$(now)
  put flood ssh "$(awk -v a="$a" -v b="$(ticks $(tree "$pid"))" -v hz="$hz" 'BEGIN { print (b - a) / hz }')"
  put floodterm ssh "$(awk -v a="$ta" -v b="$(ticks "$tpid")" -v hz="$hz" 'BEGIN { print (b - a) / hz }')"
  put floodwall ssh "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')"
  put fhwm ssh "$(awk -v k="$(hwm_kib "$pid")" 'BEGIN { print k / 1024 }')"
  stop

  [ "$only" = flood ] && continue
  # One command: the peak RSS of exec against ssh running the same.
  "$bin" exec --device bench --cmd 'sleep 2' >/dev/null & p=$!
  sleep 1.5; put xrss trel "$(awk -v k="$(hwm_kib $p)" 'BEGIN { print k / 1024 }')"; wait $p || true
  $sshcmd 'sleep 2' >/dev/null & p=$!
  sleep 1.5; put xrss ssh "$(awk -v k="$(hwm_kib $p)" 'BEGIN { print k / 1024 }')"; wait $p || true

  # status --local: its CPU (children included) and its peak RSS, against
  # one glances snapshot when glances is there.
  TIMEFORMAT='%U %S'
  put stcpu trel "$( { time "$bin" status --local >/dev/null; } 2>&1 | awk '{ print $1 + $2 }')"
  "$bin" status --local --watch 1 >/dev/null & p=$!
  sleep 1.5; put strss trel "$(awk -v k="$(hwm_kib $p)" 'BEGIN { print k / 1024 }')"; kill $p; wait $p 2>/dev/null || true
  if command -v glances >/dev/null; then
    put stcpu glances "$( { time glances --stdout cpu.total --stop-after 1 >/dev/null 2>&1; } 2>&1 | awk '{ print $1 + $2 }')"
  fi
done

row() {  # label, figure, peer figure key, peer name
  local a b
  a=$(median "$2" trel); b=$(median "$2" "$3")
  awk -v l="$1" -v a="$a" -v b="$b" -v p="$3" 'BEGIN {
    r = (a != "-" && b != "-" && b + 0 > 0) ? sprintf("%.2fx", a / b) : "-"
    printf "%-34s %12s %12s  %-8s %8s\n", l, a, b, p, r }'
}
echo
echo "tessarn-trel $("$bin" version 2>/dev/null | head -1)"
echo "$(nproc) cores; load $load_before at the start, $(load) at the end; $rounds rounds, ${window}s windows"
printf '%-34s %12s %12s  %-8s %8s\n' "medians" "tessarn-trel" "peer" "" "ratio"
row "System screen idle, CPU s/min" cpu htop
row "System screen idle, CPU s/min" cpu btop
row "System screen idle, wake-ups/s" wake htop
row "System screen idle, wake-ups/s" wake btop
row "System screen idle, voluntary/s" vwake htop
row "System screen idle, voluntary/s" vwake btop
row "System screen idle, RSS MiB" rss htop
row "System screen idle, RSS MiB" rss btop
row "first complete frame, s" frame htop
row "session idle, CPU s/min" scpu ssh
row "session idle, wake-ups/s" swake ssh
row "session idle, voluntary/s" svwake ssh
row "session idle, RSS MiB" srss ssh
row "seq 1 1000000, client CPU s" flood ssh
row "seq 1 1000000, terminal CPU s" floodterm ssh
row "seq 1 1000000, wall s" floodwall ssh
row "seq 1 1000000, peak RSS MiB" fhwm ssh
row "exec one command, peak RSS MiB" xrss ssh
row "status --local, CPU s" stcpu glances
printf '%-34s %12s\n' "status --local, peak RSS MiB" "$(median strss trel)"
