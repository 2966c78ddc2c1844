#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/packages.d (all lists, or the
# ones named: install-deps.sh build run). Uses sudo when not root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=()
if [ $# -eq 0 ]; then
  lists=("$here"/packages.d/*.txt)
else
  for n in "$@"; do lists+=("$here/packages.d/$n.txt"); done
fi
mapfile -t pkgs < <(cat "${lists[@]}" | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$' | sort -u)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo
export DEBIAN_FRONTEND=noninteractive
# apt's and dpkg's chatter goes to a log; only a failure shows it.
log=${TMPDIR:-/tmp}/tessarn-trel-install.log
echo "installing ${#missing[@]} packages (log: $log)" >&2
if ! { $sudo apt-get update -qq && $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "installing packages failed; the full log is $log" >&2
  exit 1
fi
