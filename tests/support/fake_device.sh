#!/bin/sh
# A scripted network device for the tests, run by sshd as the forced command
# of the network test user: a Cisco-like prompt, a paged command, questions
# that want an answer, an error message. $1 is a directory for marks the
# tests read.
state=${1:-/tmp}
prompt='sw1#'

# The pager: one key press, taken without waiting for a line end and
# without echo (the answer is a lone space), then the prompt is erased the
# way switches do it. The terminal is switched before the prompt shows, so
# an early answer is never echoed.
more() {
  old=$(stty -g 2>/dev/null)
  stty -icanon -echo min 1 time 0 2>/dev/null
  printf ' --More-- '
  dd bs=1 count=1 >/dev/null 2>&1
  [ -n "$old" ] && stty "$old" 2>/dev/null
  printf '\b\b\b\b\b\b\b\b\b\b          \b\b\b\b\b\b\b\b\b\b'
}

# Ctrl-C ends the running command, not the device.
interrupted=
trap 'interrupted=1; printf "^C\n"' INT

printf '%s' "$prompt"
while IFS= read -r line; do
  cmd=$(printf '%s' "$line" | tr -d '\r')
  interrupted=
  case "$cmd" in
    '') ;;
    'show version')
      echo 'Fake IOS Software, Version 15.2(7)E'
      echo 'sw1 uptime is 3 weeks, 2 days'
      ;;
    'show long')
      i=1
      while [ "$i" -le 30 ]; do
        echo "interface line $i"
        if [ $((i % 10)) -eq 0 ] && [ "$i" -lt 30 ]; then
          more
        fi
        i=$((i + 1))
      done
      ;;
    'show interfaces status')
      # Sixty ports, paged every 24 lines as a 24-line terminal would be.
      echo 'Port      Name  Status       Vlan  Duplex  Speed Type'
      i=1
      while [ "$i" -le 60 ]; do
        echo "Gi1/0/$i        connected    1     a-full  a-1000 10/100/1000BaseTX"
        if [ $((i % 24)) -eq 0 ] && [ "$i" -lt 60 ]; then
          more
        fi
        i=$((i + 1))
      done
      ;;
    'clear counters')
      printf 'Clear "show interface" counters on all interfaces [confirm]'
      IFS= read -r answer
      echo 'Counters cleared.'
      ;;
    'copy running-config startup-config')
      printf 'Destination filename [startup-config]? '
      IFS= read -r answer
      echo 'Building configuration...'
      echo '[OK]'
      ;;
    'enable')
      # The secret is read without echo, as switches do.
      old=$(stty -g 2>/dev/null)
      stty -echo 2>/dev/null
      printf 'Password: '
      IFS= read -r secret
      [ -n "$old" ] && stty "$old" 2>/dev/null
      echo
      if [ "$(printf '%s' "$secret" | tr -d '\r')" = 'en-Secret-4711' ]; then
        echo 'enabled'
      else
        echo '% Access denied'
      fi
      ;;
    'show cpu over 90%')
      echo 'CPU utilization for five seconds: 5%/0%; one minute: 4% (below 90 percent).'
      ;;
    'show hang')
      # Written aside and renamed, so a reader never sees half a number.
      echo "$$" >"$state/hang.pid.new" && mv "$state/hang.pid.new" "$state/hang.pid"
      # The nearest sshd above this shell: the process serving the connection.
      p=$PPID
      while [ "$p" -gt 1 ] && [ "$(cat /proc/"$p"/comm 2>/dev/null)" != sshd ]; do
        p=$(cut -d' ' -f4 /proc/"$p"/stat 2>/dev/null || echo 1)
      done
      echo "$p" >"$state/hang.ppid.new" && mv "$state/hang.ppid.new" "$state/hang.ppid"
      sleep 30
      ;;
    'show log follow')
      n=1
      while [ -z "$interrupted" ]; do
        echo "log line $n"
        n=$((n + 1))
        sleep 0.2
      done
      ;;
    exit | quit | logout)
      exit 0
      ;;
    *)
      echo '         ^'
      echo "% Invalid input detected at '^' marker."
      ;;
  esac
  printf '%s' "$prompt"
done
