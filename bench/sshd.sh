# Sourced by the by-hand measuring scripts: their scratch directory with a
# private tmux, and a private sshd on a free loopback port, with keys
# generated in $w, and a device "bench" for it in the store $bin uses.

# Makes the scratch directory $w (named after $1) and tmx, a tmux on a
# socket of its own; at exit the tmux, the sshd and $w go.
bench_workdir() {
  w=$(mktemp -d "/tmp/trel-$1-XXXXXX")
  sshd_pid=
  trap bench_cleanup EXIT
}
tmx() { tmux -S "$w/tmux.sock" -f /dev/null "$@"; }
bench_cleanup() {
  tmx kill-server 2>/dev/null || true
  if [ -n "$sshd_pid" ]; then kill "$sshd_pid" 2>/dev/null || true; fi
  rm -rf "$w"
}

# The account is the test harness's when it exists. Sets user, port and
# sshd_pid.
start_bench_sshd() {
  user=trelsrv
  if ! id "$user" >/dev/null 2>&1; then
    user=trelbench
    id "$user" >/dev/null 2>&1 || useradd -m -s /bin/sh -p '*' "$user"
  fi
  ssh-keygen -q -t ed25519 -N '' -f "$w/host_ed25519"
  ssh-keygen -q -t ed25519 -N '' -f "$w/id_ed25519"
  mkdir -p "$w/auth" && cp "$w/id_ed25519.pub" "$w/auth/$user" && chmod 755 "$w" "$w/auth"
  port=
  for p in $(shuf -i 20000-60000 -n 50); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then port=$p; break; fi
  done
  cat >"$w/sshd_config" <<EOF
ListenAddress 127.0.0.1:$port
HostKey $w/host_ed25519
PidFile none
AuthorizedKeysFile $w/auth/%u
StrictModes no
UsePAM yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
PermitRootLogin no
PrintMotd no
PrintLastLog no
UseDNS no
EOF
  mkdir -p /run/sshd
  /usr/sbin/sshd -D -e -f "$w/sshd_config" 2>"$w/sshd.log" &
  sshd_pid=$!
  for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.05; done
  "$bin" devices add --name bench --host 127.0.0.1 --port "$port" --user "$user" --key "$w/id_ed25519" \
    --type server >/dev/null
}
