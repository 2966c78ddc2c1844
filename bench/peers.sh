#!/usr/bin/env bash
# The interface's cost on this machine against the programs people compare
# it with, measured side by side in one run, each pair back to back, as
# medians over the rounds: run by hand, not in CI.
#
#   bench/peers.sh [--quick] [--binary PATH] [--rounds N] [--window SEC] [--with-glances] [--flood-only] [--exec-only]
#                 [--callgrind]
#
#   System screen idle   CPU s/min, wake-ups/s, RSS   against htop and btop (3 s refresh)
#   first complete frame (the Dashboard with its sample) against htop's first frame
#   session idle         CPU s/min, wake-ups/s        against an idle ssh to the same account
#   seq 1 1000000        CPU s and peak RSS of the client against ssh, and the CPU
#                        the terminal (the tmux server) spent showing it
#   exec true            CPU, wall and peak RSS with an empty store, with the
#                        default full history (500 entries of 8 KB) and with
#                        5,000, against ssh -o BatchMode=yes running the same
#   status --local RSS and CPU                        against one glances snapshot
#
# Every program runs in its own tmux window of 120x40 on a private socket.
# The idle figures of whole programs come from wait4's rusage (GNU time):
# CPU utime+stime and context switches alike of the program and every
# child it waited for, over a run that settles and then idles a window,
# less those of a run that only settles; the wake-ups are all the switches
# and apart the voluntary ones, the sleeps the program chose (the others are
# preemptions, which follow the machine's load). Peaks of commands are
# wait4's maxrss. Session figures, where neither side starts children, come
# from /proc/PID/stat and /proc/PID/task/*/status of the process and its
# descendants. It installs htop and btop when they are
# missing (glances only with --with-glances: it is no dependency of ours),
# starts a private sshd on a free loopback port with generated keys, and
# stops everything it started at the end. The machine's load is printed
# with the table: on a shared machine the figures move with it.
# --flood-only measures the two seq rows alone (a session opened, no idle
# window): the quick loop while working on the read path. --exec-only
# measures the exec rows alone. --callgrind adds, after the rounds, the
# instructions of one exec of each store under callgrind (valgrind): a
# figure the machine's load does not move.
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
callgrind=no
while [ $# -gt 0 ]; do
  case $1 in
    --quick) rounds=3 window=15 ;;
    --rounds) rounds=$2; shift ;;
    --window) window=$2; shift ;;
    --binary) bin=$2; shift ;;
    --with-glances) glances=yes ;;
    --flood-only) only=flood ;;
    --exec-only) only="exec" ;;
    --callgrind) callgrind=yes ;;
    *) echo "usage: $0 [--quick] [--binary PATH] [--rounds N] [--window SEC] [--with-glances] [--flood-only] [--exec-only] [--callgrind]" >&2; exit 2 ;;
  esac
  shift
done
[ -x "$bin" ] || { echo "no binary at $bin (build it: cmake --build build/release)" >&2; exit 2; }
bin=$(readlink -f "$bin")

need=()
peers="htop btop tmux"
[ -n "$only" ] && peers=tmux
[ -x /usr/bin/time ] || peers="$peers time"
for p in $peers; do
  if [ "$p" = time ]; then need+=(time); else command -v "$p" >/dev/null || need+=("$p"); fi
done
[ "$glances" = yes ] && ! command -v glances >/dev/null && need+=(glances)
if [ ${#need[@]} -gt 0 ]; then
  echo "installing ${need[*]}" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${need[@]}" >/dev/null
fi

hz=$(getconf CLK_TCK)
bench_workdir peers

# Clock and sleep without starting a process: the polls below stay cheap
# on a loaded machine.
now() { echo "$EPOCHREALTIME"; }
mkfifo "$w/nap"
exec {nap_fd}<>"$w/nap"
nap() { read -r -t "$1" -u "$nap_fd" _ || true; }
load() { local l; read -r l </proc/loadavg; echo "${l% * *}"; }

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
# Waits until the screen matches the extended regex (or the seconds pass),
# starting one process (tmux) a poll.
wait_for() {
  local re=$1 limit=${2:-30} t0 s
  t0=${EPOCHREALTIME/./}
  for (( ; ; )); do
    s=$(screen)
    [[ $s =~ $re ]] && return 0
    if (( ${EPOCHREALTIME/./} - t0 > limit * 1000000 )); then
      echo "timed out waiting for /$re/; the screen:" >&2
      echo "$s" >&2
      return 1
    fi
    nap 0.01
  done
}
stop() { tmx kill-session -t peer 2>/dev/null || true; }

# One run of a program under GNU time in the window: ready() brings it to
# the state measured, then it idles $1 seconds and is ended with SIGTERM.
# Prints the rusage of it and the children it waited for (user s, system s,
# voluntary and involuntary switches) and its RSS in KiB before the end.
rusage_run() {
  local secs=$1 pane prog rss line
  rm -f "$w/ru"
  pane=$(start "/usr/bin/time -o $w/ru -f '%U %S %w %c' $cmd")
  prog=
  for _ in $(seq 200); do
    read -r prog _ <"/proc/$pane/task/$pane/children" 2>/dev/null || true
    [ -n "$prog" ] && break
    nap 0.01
  done
  ready
  nap "$secs"
  rss=$(rss_kib "$prog")
  kill -TERM "$prog" 2>/dev/null || true
  for _ in $(seq 1000); do [ -s "$w/ru" ] && break; nap 0.01; done
  stop
  line=$(tail -n 1 "$w/ru")
  echo "$line $rss"
}
# CPU s/min, wake-ups/s, voluntary wake-ups/s and RSS MiB of the program
# $cmd brought up by ready(): a run that idles 4 s less one of 4 s + window.
measure_program() {
  local a b
  a=$(rusage_run 4); b=$(rusage_run $((4 + window)))
  awk -v a="$a" -v b="$b" -v s="$window" 'BEGIN { split(a, x, " "); split(b, y, " ")
    printf "%.3f %.2f %.2f %.1f\n", (y[1] + y[2] - x[1] - x[2]) * 60 / s,
      (y[3] + y[4] - x[3] - x[4]) / s, (y[3] - x[3]) / s, y[5] / 1024 }'
}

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
# The same store with the default full history, 500 entries of 8 KB of
# output such as a switch prints, and with 5,000 of them (maxHistory 5000):
# made here, not through thousands of runs.
out=
while [ ${#out} -lt 8100 ]; do out+='Gi1/0/12    uplink \"core\"     connected  trunk  a-full a-1000 10/100/1000BaseTX\n'; done
out=${out:0:8192}
fill_history() {  # entries, directory
  local n=$1 dir=$2 data i
  cp -a "$conf" "$dir"
  data=$(<"$dir/data.json")
  data=${data/\"maxHistory\": 500,/\"maxHistory\": $n,}
  {
    printf '%s"history": [' "${data%\"history\": null*}"
    for ((i = 1; i <= n; i++)); do
      [ "$i" -gt 1 ] && printf ','
      printf '\n    {\n      "time": "2026-12-15T%02d:%02d:%02dZ",\n      "device": "bench",\n      "host": "127.0.0.1:%s",\n      "command": "show interfaces status",\n      "source": "exec",\n      "status": "ok",\n      "durationMs": 412,\n      "output": "%s"\n    }' $((i / 3600 % 24)) $((i / 60 % 60)) $((i % 60)) "$port" "$out"
    done
    printf '\n  ]\n}'
  } >"$dir/data.json"
}
conf_full="$w/conf-full"
conf_5k="$w/conf-5k"
fill_history 500 "$conf_full"
fill_history 5000 "$conf_5k"
sshcmd="ssh -F /dev/null -i $w/id_ed25519 -p $port -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR $user@127.0.0.1"

for r in $(seq "$rounds"); do
  echo "round $r of $rounds (load $(load))" >&2

  if [ -z "$only" ]; then
  # First complete frame: the Dashboard with its sample; htop with its
  # meters and its process list.
  t0=$(now); start "$bin" >/dev/null; wait_for 'System local · [0-9]+s ago'; t1=$(now); stop
  put frame trel "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')"
  t0=$(now); start "htop -d 30" >/dev/null; wait_for 'Load average.*' && wait_for ' PID '; t1=$(now); stop
  put frame htop "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')"

  # The System screen idle against htop and btop at a 3 s refresh.
  cmd=$bin; ready() { wait_for 'System local · [0-9]+s ago'; tmx send-keys -t peer -l 5; wait_for 'Top processes'; }
  read -r cpu wake vwake rss < <(measure_program)
  put cpu trel "$cpu"; put wake trel "$wake"; put vwake trel "$vwake"; put rss trel "$rss"
  cmd="htop -d 30"; ready() { wait_for 'Load average'; }
  read -r cpu wake vwake rss < <(measure_program)
  put cpu htop "$cpu"; put wake htop "$wake"; put vwake htop "$vwake"; put rss htop "$rss"
  cmd="env XDG_CONFIG_HOME=$w/btop btop"; ready() { wait_for '[Cc]pu'; }
  read -r cpu wake vwake rss < <(measure_program)
  put cpu btop "$cpu"; put wake btop "$wake"; put vwake btop "$vwake"; put rss btop "$rss"
  fi

  if [ "$only" != exec ]; then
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

  fi

  [ "$only" = flood ] && continue
  # One command, `true`, with an empty store, with the default full
  # history and with 5,000 entries (each run adds its entry and drops the
  # oldest), against ssh running the same: CPU and wall time from bash's
  # own timing of the bare command (wait4, children included, to the
  # millisecond: GNU time prints hundredths, coarser than the store's part
  # of the cost), then the peak RSS from a second run under GNU time.
  for side in trel trelfull trel5k ssh; do
    case $side in
      trel) home=$conf ;;
      trelfull) home=$conf_full ;;
      trel5k) home=$conf_5k ;;
    esac
    if [ "$side" = ssh ]; then
      one() { "$@" ssh -o BatchMode=yes ${sshcmd#ssh } true; }
    else
      one() { TESSARN_TREL_HOME="$home" "$@" "$bin" exec --device bench --cmd true; }
    fi
    TIMEFORMAT='%3R %3U %3S'
    read -r e u sy < <({ time one >/dev/null 2>&1; } 2>&1)
    m=$(one /usr/bin/time -f '%M' 2>&1 >/dev/null | tail -n 1)
    put xcpu "$side" "$(awk -v u="$u" -v s="$sy" 'BEGIN { print u + s }')"
    put xrss "$side" "$(awk -v k="$m" 'BEGIN { print k / 1024 }')"
    put xwall "$side" "$e"
  done
  [ "$only" = exec ] && continue

  # status --local: its CPU (children included) and its peak RSS, against
  # one glances snapshot when glances is there.
  TIMEFORMAT='%U %S'
  read -r u sy m <<<"$(/usr/bin/time -f '%U %S %M' "$bin" status --local 2>&1 >/dev/null | tail -n 1)"
  put stcpu trel "$(awk -v u="$u" -v s="$sy" 'BEGIN { print u + s }')"
  put strss trel "$(awk -v k="$m" 'BEGIN { print k / 1024 }')"
  if command -v glances >/dev/null; then
    put stcpu glances "$( { time glances --stdout cpu.total --stop-after 1 >/dev/null 2>&1; } 2>&1 | awk '{ print $1 + $2 }')"
  fi
done

if [ "$callgrind" = yes ] && [ "$only" != flood ]; then
  for side in trel trelfull trel5k; do
    case $side in
      trel) home=$conf ;;
      trelfull) home=$conf_full ;;
      trel5k) home=$conf_5k ;;
    esac
    TESSARN_TREL_HOME="$home" valgrind --tool=callgrind --callgrind-out-file="$w/cg.$side" \
      "$bin" exec --device bench --cmd true >/dev/null 2>&1
    put xir "$side" "$(awk '/^summary:/ { print $2 }' "$w/cg.$side")"
  done
fi

row() {  # label, figure, peer, and our side when not "trel"
  local a b
  a=$(median "$2" "${4:-trel}"); b=$(median "$2" "$3")
  # A figure this run did not take (--exec-only, --flood-only) is left out.
  [ "$a$b" = "--" ] && return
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
row "exec true, CPU s" xcpu ssh
row "exec true, full history, CPU s" xcpu ssh trelfull
row "exec true, 5,000 entries, CPU s" xcpu ssh trel5k
row "exec true, wall s" xwall ssh
row "exec true, full history, wall s" xwall ssh trelfull
row "exec true, 5,000 entries, wall s" xwall ssh trel5k
row "exec true, peak RSS MiB" xrss ssh
row "exec true, full history, peak RSS MiB" xrss ssh trelfull
row "exec true, 5,000 entries, peak RSS MiB" xrss ssh trel5k
row "exec true, 5,000 against 500, CPU" xcpu trelfull trel5k
if [ "$callgrind" = yes ]; then
  printf '%-34s %12s\n' "exec true, instructions" "$(median xir trel)"
  printf '%-34s %12s\n' "exec true, full history, instr." "$(median xir trelfull)"
  printf '%-34s %12s\n' "exec true, 5,000 entries, instr." "$(median xir trel5k)"
  row "exec true, 5,000 against 500, instr." xir trelfull trel5k
fi
row "status --local, CPU s" stcpu glances
if [ -s "$w/r.strss.trel" ]; then printf '%-34s %12s\n' "status --local, peak RSS MiB" "$(median strss trel)"; fi
