#!/bin/sh
# The login dialogue of a Telnet device in front of the scripted device
# shell: "Username:", then "Password:" without echo, then the device.
# TREL_TELNET_USER and TREL_TELNET_PASSWORD name the one account.
here=$(cd "$(dirname "$0")" && pwd)
want_user=${TREL_TELNET_USER:-admin}
want_pass=${TREL_TELNET_PASSWORD:-telnet-Pass-4711}
printf '\r\nUser Access Verification\r\n\r\nUsername: '
IFS= read -r user
user=$(printf '%s' "$user" | tr -d '\r')
stty -echo 2>/dev/null
printf 'Password: '
IFS= read -r pass
stty echo 2>/dev/null
pass=$(printf '%s' "$pass" | tr -d '\r')
printf '\r\n'
if [ "$user" != "$want_user" ] || [ "$pass" != "$want_pass" ]; then
  printf '%% Login invalid\r\n'
  exit 1
fi
exec sh "$here/fake_device.sh" "${TREL_TELNET_STATE:-/tmp}"
