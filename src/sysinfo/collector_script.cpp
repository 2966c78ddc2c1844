// The collector script: one constant POSIX sh text (dash, bash and busybox
// ash; mawk, gawk and busybox awk) that prints one fact per line. It is kept
// in pieces so that the in-process collector can run the few parts that
// only a program answers (board firmware, wireless links, systemd) as the
// very same text.
#include <algorithm>
#include <array>

#include "sysinfo/collect.hpp"
#include "sysinfo/collector_parts.hpp"

namespace trel::sysinfo {
namespace {

// The start, up to the record printer.
constexpr std::string_view kHead = R"SH(export LC_ALL=C LANG=C
# Every tool's output reaches awk as one record, a header "NAME LENGTH" and
# then the text, so no text a host tool prints can pass for a record
# boundary; awk prints each collector line itself, without control
# characters, so no host text can forge a line either. Files are read by
# one grep, which skips the ones that vanish or fail to read (awk would
# stop); a program runs only for what no file holds.
)SH";
// One record: a header "NAME LENGTH", then the text.
constexpr std::string_view kRecord = R"SH(r() { printf '%s %s\n%s\n' "$1" "${#2}" "$2"; }
)SH";
// The records of the host's identity.
constexpr std::string_view kIdentity = R"SH(# The records; with $1 set also the boot time as uptime prints it, for an
# awk without strftime.
g() {
y=/proc/sys/kernel
if [ -r $y/ostype ] && [ -r $y/osrelease ] && [ -r $y/hostname ]; then
  r sys 1
  if [ ! -r $y/arch ]; then r arch "$(uname -m)"; fi
else r uname "$(uname -snrm)"; fi
if [ -r /proc/device-tree/model ]; then r model 1; fi
if [ -n "$1" ]; then r boot "$(uptime -s)"; fi
)SH";
// The board firmware's readings.
constexpr std::string_view kBoard = R"SH(if command -v vcgencmd >/dev/null; then
  r temp "$(vcgencmd measure_temp)"
  r volts "$(vcgencmd measure_volts core)"
  r clock "$(vcgencmd measure_clock arm)"
  r throttled "$(vcgencmd get_throttled)"
fi
)SH";
// Filesystems, then each network interface.
constexpr std::string_view kFilesAndNets = R"SH(r df "$(df -Pk)"
n=''
for d in /sys/class/net/*; do
  i=${d##*/}
  if [ ! -e "$d" ] || [ "$i" = lo ]; then continue; fi
  n="$n$i
"
  if [ -d "$d/wireless" ] || [ -e "$d/phy80211" ]; then
    s=''
    read -r s <"$d/speed"
    if [ -z "$s" ]; then
)SH";
// The link report of the wireless interface $i.
constexpr std::string_view kWireless = R"SH(      if command -v iw >/dev/null; then r "iw:$i" "$(iw dev "$i" link)"
      else r "iwc:$i" "$(iwconfig "$i")"; fi
)SH";
// The interface list, addresses, the processes and the files.
constexpr std::string_view kRest = R"SH(    fi
  fi
done
r nets "$n"
if command -v ip >/dev/null; then r ip "$(ip -o -4 addr show)"
else r ifc "$(ifconfig -a)"; fi
r pshell "$$"
if [ ! -r /proc/self/smaps ]; then r psize "$(getconf PAGESIZE)"; fi
if [ -r /etc/os-release ]; then r osrelease 1; fi
c=/sys/devices/system/cpu
set -- /proc/cpuinfo /proc/uptime /proc/loadavg /proc/stat /proc/meminfo /proc/net/wireless \
  /etc/os-release $y/ostype $y/osrelease $y/hostname $y/arch $c/online $c/cpu0/cpufreq/scaling_cur_freq \
  $c/cpu0/cpufreq/scaling_max_freq $c/cpu0/cpufreq/scaling_governor /sys/class/thermal/thermal_zone0/temp \
  /sys/class/net/*/operstate /sys/class/net/*/speed /sys/class/net/*/statistics/[rt]x_bytes
if [ -r /proc/self/stat ]; then
  r files "$(grep -sH '' "$@" /proc/[0-9]*/stat)"
else
  r files "$(grep -sH '' "$@")"
  if p=$(ps -eo pid,ppid,pcpu,pmem,rss,comm --sort=-pcpu); then r ps "$p"
  else r psaux "$(ps aux)"; fi
fi
)SH";
// The systemd units.
constexpr std::string_view kServices = R"SH(if command -v systemctl >/dev/null; then
  # One listing answers for the watched units it holds, and for the
  # unlisted ones, which are inactive, unless the name is a link in a unit
  # directory (an alias only systemd resolves): those are asked by name. A
  # failed listing means no systemd to ask; after an empty one every
  # watched unit is asked by name, one by one where a single call does not
  # answer for each. systemctl gives up where systemd is not the init
  # system (no /run/systemd/system), so it is not started there unless it
  # is a script standing in for it.
  k='ssh sshd systemd-timesyncd systemd-networkd NetworkManager cron docker nginx'
  a=''; u=''; l=''
  if [ ! -d /run/systemd/system ]; then IFS= read -r l <"$(command -v systemctl)"; fi
  case $l in
  '' | '#!'*)
    if u=$(systemctl list-units --no-pager --plain --no-legend); then
      if [ -z "$u" ]; then a=$k
      else
        r listed 1
        for x in $k; do
          case "
$u" in *"
$x.service "*) continue ;; esac
          for d in /etc/systemd/system.control /run/systemd/system.control /run/systemd/transient \
            /run/systemd/generator.early /etc/systemd/system /etc/systemd/system.attached /run/systemd/system \
            /run/systemd/system.attached /run/systemd/generator /usr/local/lib/systemd/system \
            /usr/lib/systemd/system /lib/systemd/system /run/systemd/generator.late; do
            if [ -L "$d/$x.service" ]; then a="$a $x"; break; fi
          done
        done
      fi
    fi ;;
  esac
  r units "$u"
  if [ -n "$a" ]; then
    # shellcheck disable=SC2086
    b=$(systemctl is-active $a)
    set -f
    # shellcheck disable=SC2086
    set -- $b
    n=$#
    # shellcheck disable=SC2086
    set -- $a
    set +f
    if [ "$n" -eq $# ] || [ "$n" -eq 0 ]; then r ask "$a"; r keys "$b"
    else
      for x in $a; do r "key:$x" "$(systemctl is-active "$x")"; done
    fi
  fi
fi
)SH";
// The users, and the awk program that prints the report.
constexpr std::string_view kReport = R"SH(r who "$(who)"
}
# shellcheck disable=SC2016
P='
function emit(k, s) { gsub(/[[:cntrl:]]/, "", s); print k " " s }
function first(s) { sub(/\n.*/, "", s); return s }
function after(s) { s = first(s); sub(/^[^=]*=/, "", s); return s }
function num(s) { return s ~ /^[0-9]+$/ }
function word(s, n,   a) { split(s, a, " "); return a[n] }
function words(s,   a, i, n, t) { n = split(s, a, " "); t = ""; for (i = 1; i <= n; i++) t = t (i > 1 ? " " : "") a[i]; return t }
function mhz(s) { s = first(s); return num(s) ? int(s / 1000) : 0 }
# A file whose lines are joined by "\n"; empty when it is missing or
# vanishes while read.
function rd(f,   l, s, n) {
  s = ""; n = 0
  while ((getline l < f) > 0) s = n++ ? s "\n" l : l
  close(f); return s
}
function prefix(m,   a, i, b, n) {
  n = 0
  if (split(m, a, ".") != 4) return ""
  for (i = 1; i <= 4; i++) { b = a[i] + 0; while (b > 0) { n += b % 2; b = int(b / 2) } }
  return n
}
function ncpu(s,   a, b, i, n, m) {
  if (s !~ /^[0-9,-]+$/) return ""
  n = 0; m = split(s, a, ",")
  for (i = 1; i <= m; i++) n += split(a[i], b, "-") == 2 ? b[2] - b[1] + 1 : 1
  return n
}
left < 0 || left == "" {
  name = $1; left = $2 + 1; buf = ""; got = 0
  if (left <= 0) left = -1
  next
}
{
  buf = got++ ? buf "\n" $0 : $0
  left -= length($0) + 1
  if (left <= 0) { v[name] = buf; has[name] = 1; left = -1 }
}
END {
  # grep -H prefixes every line with its file name, even the lines of a
  # process name that holds a line break: join them back per file.
  m = split(v["files"], fl, "\n"); nf = 0; last = ""
  for (j = 1; j <= m; j++) {
    x = index(fl[j], ":"); if (!x) continue
    fn = substr(fl[j], 1, x - 1); l = substr(fl[j], x + 1)
    if (fn == last) { F[fn] = F[fn] "\n" l; continue }
    last = fn; F[fn] = l; if (fn ~ /^\/proc\/[0-9]+\/stat$/) pf[++nf] = fn
  }
  ks = "/proc/sys/kernel/"
  if ("sys" in has) {
    emit("host", words(F[ks "hostname"]))
    emit("kernel", first(F[ks "ostype"]) " " first(F[ks "osrelease"]))
    emit("arch", "arch" in has ? first(v["arch"]) : first(F[ks "arch"]))
  } else {
    u = v["uname"]; gsub(/\n/, "", u); k = split(u, a, " ")
    h = ""; for (x = 2; x <= k - 2; x++) h = h (x > 2 ? " " : "") a[x]
    emit("host", h); emit("kernel", k >= 3 ? a[1] " " a[k-1] : ""); emit("arch", k >= 4 ? a[k] : "")
  }
  ci = ""; np = 0; fq = ""
  m = split(F["/proc/cpuinfo"], dl, "\n")
  for (j = 1; j <= m; j++) {
    l = dl[j]
    if (l ~ /^processor[ \t]*:/) np++
    if (ci == "" && l ~ /^(model name|Hardware|Model)[ \t]*:/) { ci = l; sub(/^[^:]*:[ \t]*/, "", ci) }
    if (fq == "" && l ~ /^cpu MHz[ \t]*:/) { fq = l; sub(/^[^:]*:[ \t]*/, "", fq) }
  }
  x = ncpu(first(F["/sys/devices/system/cpu/online"])); emit("cores", x != "" ? x : np)
  if ("osrelease" in has) {
    d = ""; m = split(F["/etc/os-release"], dl, "\n")
    for (j = 1; j <= m; j++) if (dl[j] ~ /^PRETTY_NAME=/) { d = dl[j]; sub(/^PRETTY_NAME=/, "", d); break }
    if (d ~ /^".*"$/ || d ~ /^\047.*\047$/) d = substr(d, 2, length(d) - 2)
    emit("distro", d)
  }
  emit("model", "model" in has ? rd("/proc/device-tree/model") : ci)
  emit("cpuinfo", ci)
  emit("uptime", word(F["/proc/uptime"], 1))
  st = ""; bt = ""; m = split(F["/proc/stat"], dl, "\n")
  for (j = 1; j <= m; j++) {
    if (st == "" && dl[j] ~ /^cpu /) { st = dl[j]; sub(/^cpu +/, "", st) }
    if (dl[j] ~ /^btime /) bt = word(dl[j], 2)
  }
  emit("boot", boot(bt))
  split(F["/proc/loadavg"], a, " "); emit("load", a[1] " " a[2] " " a[3])
  emit("stat", st)
  emit("freq", fq)
  cf = "/sys/devices/system/cpu/cpu0/cpufreq/scaling_"
  emit("curfreq", mhz(F[cf "cur_freq"])); emit("maxfreq", mhz(F[cf "max_freq"]))
  emit("governor", first(F[cf "governor"]))
  t = after(v["temp"]); gsub(/[\047C]/, "", t); emit("temp", t)
  emit("thermal", first(F["/sys/class/thermal/thermal_zone0/temp"]))
  t = after(v["volts"]); gsub(/V/, "", t); emit("volts", t)
  emit("clock", after(v["clock"])); emit("throttled", after(v["throttled"]))
  m = split(F["/proc/meminfo"], dl, "\n")
  for (j = 1; j <= m; j++)
    if (dl[j] ~ /^(MemTotal|MemFree|MemAvailable|Buffers|Cached|SwapTotal|SwapFree):/) emit("mem", word(dl[j], 1) " " word(dl[j], 2))
  # df -P rows: the three numbers and the capacity mark where the source
  # (which may hold blanks) ends and the mount point begins.
  nd = 0; m = split(v["df"], dl, "\n")
  for (j = 2; j <= m && nd < 10; j++) {
    k = split(dl[j], f, " ")
    for (i = 2; i + 3 <= k; i++) if (num(f[i]) && num(f[i+1]) && num(f[i+2]) && f[i+3] ~ /^([0-9]+%|-)$/) break
    if (i + 4 > k) continue
    s = f[1]; for (x = 2; x < i; x++) s = s " " f[x]
    if (s ~ /^(tmpfs|devtmpfs|none|overlay|shm|udev|ramfs|squashfs)$/) continue
    mp = f[i+4]; for (x = i + 5; x <= k; x++) mp = mp "\\040" f[x]
    if (mp ~ /^\/snap/) continue
    nd++
    emit("disk", mp " " f[i] " " f[i+1] " " f[i+2] " " f[i+3])
  }
  m = split(F["/proc/net/wireless"], dl, "\n")
  for (j = 1; j <= m; j++) {
    split(dl[j], a, " "); x = a[1]
    if (sub(/:$/, "", x)) { s = a[4]; sub(/\.$/, "", s); sig[x] = s }
  }
  m = split(v["ip"], dl, "\n")
  for (j = 1; j <= m; j++) {
    split(dl[j], a, " "); x = a[2]; sub(/@.*/, "", x)
    if (a[3] == "inet" && !(x in ad)) ad[x] = a[4]
  }
  # ifconfig -a: a block per interface, from its unindented first line.
  m = split(v["ifc"], dl, "\n"); x = ""
  for (j = 1; j <= m; j++) {
    if (dl[j] ~ /^[^ \t]/) { split(dl[j], a, " "); x = a[1]; sub(/:$/, "", x); ifc[x] = dl[j] }
    else if (x != "") ifc[x] = ifc[x] "\n" dl[j]
  }
  m = split(v["nets"], nl, "\n")
  for (j = 1; j <= m; j++) {
    i = nl[j]; if (i == "") continue
    p = "/sys/class/net/" i "/"
    rx = first(F[p "statistics/rx_bytes"]); tx = first(F[p "statistics/tx_bytes"])
    os = first(F[p "operstate"]); sp = first(F[p "speed"])
    if (sp == "" && match(v["iw:" i], /bitrate:[ \t]*[0-9.]+/)) {
      sp = substr(v["iw:" i], RSTART, RLENGTH); sub(/^bitrate:[ \t]*/, "", sp)
    }
    if (sp == "" && match(v["iwc:" i], /Bit Rate[=:][ \t]*[0-9.]+/)) {
      sp = substr(v["iwc:" i], RSTART, RLENGTH); sub(/^Bit Rate[=:][ \t]*/, "", sp)
    }
    a4 = ad[i]; w = ifc[i]
    if (a4 == "" && match(w, /inet (addr:)?[0-9.]+/)) {
      a4 = substr(w, RSTART, RLENGTH); sub(/^inet (addr:)?/, "", a4)
      if (match(w, /(netmask |Mask:)[0-9.]+/)) {
        s = substr(w, RSTART, RLENGTH); sub(/^(netmask |Mask:)/, "", s); s = prefix(s)
        if (s != "") a4 = a4 "/" s
      }
    }
    s = sig[i]
    emit("net", i " " (rx == "" ? 0 : rx) " " (tx == "" ? 0 : tx) " " (os == "" ? "unknown" : os) \
      " " (sp == "" ? "-" : sp) " " (a4 == "" ? "-" : a4) " " (s == "" ? "-" : s))
  }
  sh = v["pshell"]; emit("pshell", sh)
  if ("psize" in has) s = first(v["psize"])
  else {
    s = ""; sm = "/proc/self/smaps"
    while ((getline l < sm) > 0) if (l ~ /^KernelPageSize:/) { s = word(l, 2) * 1024; break }
    close(sm)
  }
  emit("psize", num(s) ? s : 4096)
  # A process name runs from the first "(" to the last ")": it may hold
  # either. Processes started by this script below its own shell (the
  # command substitutions) are left out; the shell and its direct children
  # are marked by "pshell" for the reader to leave out.
  for (j = 1; j <= nf; j++) {
    s = F[pf[j]]; o = index(s, "(")
    if (!o || !match(s, /\)[^)]*$/)) continue
    nm = substr(s, o + 1, RSTART - o - 1)
    if (split(substr(s, RSTART + 1), f, " ") < 22) continue
    pid[j] = word(s, 1); par[pid[j]] = f[2]; line[j] = pid[j] " " f[2] " " f[12] " " f[13] " " f[22] " " nm
  }
  for (j = 1; j <= nf; j++) if (j in line) {
    x = par[pid[j]]; own = 0
    if (x != sh) for (y = 0; y < 32 && x > 0; y++) { x = par[x]; if (x == sh) { own = 1; break } }
    if (!own) emit("pstat", line[j])
  }
  if ("ps" in has) {
    m = split(v["ps"], dl, "\n")
    for (j = 2; j <= m; j++) { split(dl[j], a, " "); pp[a[1]] = a[2] }
    for (j = 2; j <= m && j <= 19; j++) {
      k = split(dl[j], f, " "); x = f[1]; own = 0
      for (y = 0; y < 64 && x != "" && x != 0; y++) { if (x == sh) { own = 1; break }; x = pp[x] }
      if (own) continue
      nm = f[6]; for (x = 7; x <= k; x++) nm = nm " " f[x]
      emit("proc", f[1] " " f[3] " " f[4] " " f[5] " " nm)
    }
  }
  if ("psaux" in has) {
    m = split(v["psaux"], dl, "\n")
    for (j = 2; j <= m && j <= 19; j++) { split(dl[j], f, " "); if (f[2] != sh) emit("proc", f[2] " " f[3] " " f[4] " " f[6] " " f[11]) }
  }
  # The listing of loaded units gives both lists: a unit is failed when
  # any of its three states is, a running service when its type is
  # service and its sub-state running.
  nfl = 0; nrn = 0; m = split(v["units"], dl, "\n")
  for (j = 1; j <= m; j++) {
    k = split(dl[j], f, " "); if (!k) continue
    us[f[1]] = f[3]
    if (f[2] == "failed" || f[3] == "failed" || f[4] == "failed") fu[++nfl] = f[1] " " f[3]
    else if (f[1] ~ /\.service$/ && f[4] == "running") ru[++nrn] = f[1] " " f[3]
  }
  emit("failed", "units" in has ? nfl : ""); emit("running", "units" in has ? nrn : "")
  for (j = 1; j <= nfl && j <= 7; j++) emit("failedunit", fu[j])
  for (j = 1; j <= nrn && j <= 499; j++) emit("rununit", ru[j])
  split("ssh sshd systemd-timesyncd systemd-networkd NetworkManager cron docker nginx", ku, " ")
  m = split(v["ask"], a, " "); split(v["keys"], kv, "\n")
  for (j = 1; j <= m; j++) asked[a[j]] = j
  for (j = 1; j <= 8; j++) {
    x = ku[j]
    if (("key:" x) in has) s = first(v["key:" x])
    else if (x in asked) s = kv[asked[x]]
    else if ("listed" in has) s = (x ".service") in us ? us[x ".service"] : "inactive"
    else s = ""
    if (s != "") emit("key", x " " s)
  }
  m = split(v["who"], dl, "\n")
  for (j = 1; j <= m && j <= 5; j++) if (split(dl[j], f, " ")) emit("user", f[1] " " f[2] " " f[3])
}'
# Collects the report; an awk without strftime refuses the program before
# it reads a line, and the report is collected again with uptime.
c() {
  if [ -n "$1" ]; then b='function boot(t) { return first(v["boot"]) }'
  else b='function boot(t) { return t ~ /^[0-9]+$/ ? strftime("%Y-%m-%d %H:%M:%S", t) : "" }'; fi
  { g "$1"; } 2>/dev/null | awk "$b$P" 2>/dev/null
}
c '' || c 1
)SH";

// The pieces joined at compile time into one constant text.
template <const std::string_view&... Parts>
struct joined {
  // Sum of the piece lengths, by a fold over the pack. The array holds exactly these bytes with no
  // terminating NUL, so pieces of 3 and 4 characters give 7.
  static constexpr size_t size = (Parts.size() + ...);
  // Filled by a lambda evaluated in a constant expression. Each piece is copied at offset at, and
  // then at moves past it. The comma fold runs left to right, so the pieces appear in
  // template-argument order. The parts are references to the namespace-scope constants, which lets
  // them serve as non-type template arguments.
  static constexpr std::array<char, size> chars = [] {
    std::array<char, size> a{};
    size_t at = 0;
    ((std::copy(Parts.begin(), Parts.end(), a.begin() + static_cast<std::ptrdiff_t>(at)), at += Parts.size()), ...);
    return a;
  }();
  // A view of the static array, valid for the whole program. No NUL follows the text, so callers
  // must carry its size and never treat data() as a C string.
  static constexpr std::string_view text{chars.data(), size};
};

using script = joined<kHead, kRecord, kIdentity, kBoard, kFilesAndNets, kWireless, kRest, kServices, kReport>;

}  // namespace

// Every call returns the same view. The pieces are cut inside shell constructs: kFilesAndNets
// opens the interface loop and two ifs that kRest closes, and the body of g ends in kReport. So
// the order in script is the only one that parses. When run, the last line tries c '' first, whose
// awk program formats the boot time with strftime. An awk that rejects that program fails the
// pipeline, and c 1 then reruns g with uptime -s and takes the boot time from that record.
std::string_view CollectorScript() { return script::text; }

// Record comes first because Board, Wireless and Services all print through r. Wireless reads $i;
// in the full script it sits inside the loop over /sys/class/net where i is the interface name, so
// running it alone needs i set. Each record is a header and its text: r nets eth0 prints "nets 4"
// and then "eth0". The awk reader sets left to 5, the line takes 4+1, left reaches 0 and v["nets"]
// is stored. An empty text still ends its record with one empty line.
CollectorPieces collectorPieces() { return {kRecord, kBoard, kWireless, kServices}; }

}  // namespace trel::sysinfo
