/*
 * Runs a fixed shell script on the target and turns its output into a NetReport. The script prints
 * one "@@name" marker line before each section's text. Networking runs it and hands the text to
 * readNetReport, which splits it into named sections and reads the host, backend, radio and rfkill
 * lines. It then builds the interface list from the "ifaces" section and layers IPv4 and IPv6
 * addresses, NetworkManager device state and the in-use Wi-Fi network onto it, matched by
 * interface name. Last it reads the default route and DNS servers and sorts the interfaces.
 */
#include "sysinfo/netreport.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>

#include "base/text.hpp"
#include "sysinfo/exec.hpp"

namespace trel::sysinfo {
namespace {

using namespace std::chrono_literals;

// Each section's commands discard their errors and never stop the script, so
// a missing tool leaves only its own section empty.
constexpr std::string_view kScript = R"SH(echo @@host
h=$(hostname -f 2>/dev/null) || h=
[ -n "$h" ] || h=$(hostname 2>/dev/null) || h=
[ -n "$h" ] || h=unknown
printf '%s\n' "$h"
echo @@backend
if command -v nmcli >/dev/null 2>&1; then
  echo NetworkManager
elif command -v wpa_cli >/dev/null 2>&1; then
  echo wpa_supplicant
else
  echo none
fi
echo @@radio
if command -v nmcli >/dev/null 2>&1; then
  nmcli -t radio wifi 2>/dev/null | head -n 1
fi
echo @@rfkill
if command -v rfkill >/dev/null 2>&1; then
  rfkill list wifi 2>/dev/null | grep -i -e 'soft blocked' -e 'hard blocked'
fi
echo @@ifaces
for d in /sys/class/net/*; do
  [ -r "$d/ifindex" ] || continue
  n=${d##*/}
  st=$(cat "$d/operstate" 2>/dev/null) || st=
  ca=$(cat "$d/carrier" 2>/dev/null) || ca=
  mac=$(cat "$d/address" 2>/dev/null) || mac=
  sp=$(cat "$d/speed" 2>/dev/null) || sp=
  w=0
  [ -d "$d/wireless" ] && w=1
  printf 'iface|%s|%s|%s|%s|%s|%s\n' "$n" "$st" "$ca" "$mac" "$sp" "$w"
done
echo @@addr
if command -v ip >/dev/null 2>&1; then
  ip -o -4 addr show 2>/dev/null
fi
echo @@addr6
if command -v ip >/dev/null 2>&1; then
  ip -o -6 addr show scope global 2>/dev/null | head -n 24
fi
echo @@route
if command -v ip >/dev/null 2>&1; then
  ip route show default 2>/dev/null
fi
echo @@nmstate
if command -v nmcli >/dev/null 2>&1; then
  nmcli -t -f DEVICE,TYPE,STATE,CONNECTION dev status 2>/dev/null
fi
echo @@wifi
if command -v nmcli >/dev/null 2>&1; then
  nmcli -t -f IN-USE,SSID,CHAN,SIGNAL,RATE,SECURITY dev wifi list --rescan no 2>/dev/null | head -n 200
fi
echo @@dns
{
  if command -v resolvectl >/dev/null 2>&1; then
    resolvectl dns 2>/dev/null | awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$/) print $i }'
  fi
  if [ -r /etc/resolv.conf ]; then
    awk '$1 == "nameserver" && NF >= 2 { print $2 }' /etc/resolv.conf 2>/dev/null
  fi
} | sort -u
echo @@done
)SH";

// A section the script never printed reads the same as an empty one.
std::string section(const std::map<std::string, std::string>& sections, const std::string& name) {
  auto it = sections.find(name);
  return it == sections.end() ? std::string() : it->second;
}

// Lower ranks sort first: an addressed Wi-Fi interface 0, any other addressed one 1, unaddressed
// Wi-Fi 2, up 3, down Ethernet 4, the rest 5. Loopback is tested first, so it takes 40 even with
// addresses.
int rank(const Iface& i) {
  if (i.Kind == IfaceKind::Loopback) return 40;
  const bool addressed = !i.IPs.empty();
  if (addressed) return i.Kind == IfaceKind::Wifi ? 0 : 1;
  if (i.Kind == IfaceKind::Wifi) return 2;
  if (i.Up()) return 3;
  if (i.Kind == IfaceKind::Ethernet) return 4;
  return 5;
}

}  // namespace

// Virtual, and any value outside the listed enumerators, falls through to "virtual".
std::string_view IfaceKindWord(IfaceKind k) {
  switch (k) {
    case IfaceKind::Loopback:
      return "loopback";
    case IfaceKind::Wifi:
      return "wifi";
    case IfaceKind::Bridge:
      return "bridge";
    case IfaceKind::Ethernet:
      return "ethernet";
    case IfaceKind::Virtual:
      break;
  }
  return "virtual";
}

std::string Iface::KindLabel() const { return Kind == IfaceKind::Wifi ? "wi-fi" : std::string(IfaceKindWord(Kind)); }

// An empty word gives Unread, which keeps an absent backend line apart from the script's own
// "none"; any unrecognised word gives Other.
WifiBackend ParseWifiBackend(std::string_view word) {
  if (word.empty()) return WifiBackend::Unread;
  if (word == "NetworkManager") return WifiBackend::NetworkManager;
  if (word == "wpa_supplicant") return WifiBackend::WpaSupplicant;
  if (word == "none") return WifiBackend::None;
  return WifiBackend::Other;
}

// Case-insensitive, so it also reads a Radio string set directly; readNetReport already stores
// lowercase "enabled" or "disabled".
RadioState NetReport::RadioNow() const {
  if (base::EqualFold(Radio, "enabled")) return RadioState::On;
  if (base::EqualFold(Radio, "disabled")) return RadioState::Off;
  return RadioState::Unknown;
}

// Takes the first Wi-Fi interface in list order; after sortIfaces that is an addressed one if any
// exists. Returns a default Iface with false when there is none.
std::pair<Iface, bool> NetReport::WifiIface() const {
  for (const Iface& i : Ifaces) {
    if (i.Kind == IfaceKind::Wifi) return {i, true};
  }
  return {Iface{}, false};
}

// Accepts one optional leading plus, so "+5" gives 5 while "++5" and "+-5" are refused; "-1"
// passes to from_chars and gives -1. Trailing text, such as "100 ", and values that overflow int
// give nullopt.
std::optional<int> parseDecimal(std::string_view s) {
  const bool plus = s.starts_with("+");
  if (plus) s.remove_prefix(1);
  if (s.empty() || (plus && (s.front() == '+' || s.front() == '-'))) return std::nullopt;
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string_view NetReportScript() { return kScript; }

// Compiled on first use, not at start-up.
const re2::RE2& IfaceNamePattern() {
  static const re2::RE2 re("^[A-Za-z0-9_.:@-]{1,32}$");
  return re;
}
const re2::RE2& IPv4Pattern() {
  // Four dot-separated groups of one to three digits, such as 10.0.0.1.
  static const re2::RE2 re(R"(^([0-9]{1,3}\.){3}[0-9]{1,3}$)");
  return re;
}

// Lines before the first marker are dropped. The text under a bare "@@" is collected and then
// discarded because its name is empty. A repeated name keeps only its last body. Every kept line
// ends in '\n', and "@@done" maps to an empty string.
std::map<std::string, std::string> splitSections(std::string_view output) {
  std::map<std::string, std::string> out;
  std::optional<std::string> open;
  std::string text;
  auto close = [&] {
    if (open && !open->empty()) out[*open] = text;
    text.clear();
  };
  for (std::string_view line : base::SplitLines(output)) {
    if (line.starts_with("@@")) {
      close();
      open = std::string(base::TrimSpace(line.substr(2)));
      continue;
    }
    if (!open) continue;
    text.append(line);
    text.push_back('\n');
  }
  close();
  return out;
}

// Returns the first line that is not blank, trimmed, or "" when every line is blank.
std::string firstLine(std::string_view text) {
  for (std::string_view line : base::SplitLines(text)) {
    std::string_view t = base::TrimSpace(line);
    if (!t.empty()) return std::string(t);
  }
  return "";
}

std::vector<std::string> nonEmptyLines(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : base::SplitLines(text)) {
    std::string_view t = base::TrimSpace(line);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

// The wireless flag wins over the name, so a "wlan" name with a wireless directory is Wifi;
// without one it falls to Ethernet.
IfaceKind ifaceKind(std::string_view name, bool wireless) {
  if (IsLoopbackName(name)) return IfaceKind::Loopback;
  if (wireless) return IfaceKind::Wifi;
  if (name.starts_with("br-") || name.starts_with("br0") || name.starts_with("virbr")) return IfaceKind::Bridge;
  if (name.starts_with("eth") || name.starts_with("en") || name.starts_with("wlan")) return IfaceKind::Ethernet;
  return IfaceKind::Virtual;
}

// Fields follow the script's printf: iface|name|state|carrier|mac|speed|wireless. Lines with fewer
// than seven parts are skipped and extra parts are ignored. A speed of "1000" becomes "1000 Mb/s";
// -1, zero or non-numeric leaves Speed unset.
std::vector<Iface> parseIfaces(std::string_view sectionText) {
  std::vector<Iface> out;
  for (std::string_view raw : base::SplitLines(sectionText)) {
    std::string_view line = base::TrimSpace(raw);
    if (!line.starts_with("iface|")) continue;
    std::vector<std::string_view> parts;
    for (;;) {
      // The last part is found with npos: substr then takes the rest, and the loop stops after
      // pushing it.
      size_t bar = line.find('|');
      parts.push_back(line.substr(0, bar));
      if (bar == std::string_view::npos) break;
      line.remove_prefix(bar + 1);
    }
    if (parts.size() < 7) continue;
    Iface i;
    i.Name = std::string(parts[1]);
    i.Kind = ifaceKind(i.Name, parts[6] == "1");
    i.SetState(parts[2].empty() ? "unknown" : std::string(parts[2]));
    i.Carrier = parts[3] == "1";
    i.MAC = std::string(parts[4]);
    if (auto sp = parseDecimal(base::TrimSpace(parts[5])); sp && *sp > 0) i.Speed = std::to_string(*sp) + " Mb/s";
    out.push_back(std::move(i));
  }
  return out;
}

void applyAddresses(std::vector<Iface>& ifaces, std::string_view sectionText) {
  for (std::string_view line : base::SplitLines(sectionText)) {
    std::vector<std::string_view> w = base::Fields(line);
    if (w.size() < 4) continue;
    std::string_view name = w[1];
    if (name.ends_with(":")) name.remove_suffix(1);
    const std::string_view family = w[2];
    if (family != "inet" && family != "inet6") continue;
    const std::string addr(w[3]);
    for (Iface& i : ifaces) {
      if (i.Name != name) continue;
      if (family == "inet") {
        i.IPs.push_back(addr);
        if (size_t slash = addr.find('/'); slash != std::string::npos) {
          if (auto p = parseDecimal(std::string_view(addr).substr(slash + 1))) i.Prefix = *p;
        }
      } else if (line.find("temporary") == std::string_view::npos &&
                 line.find("deprecated") == std::string_view::npos) {
        i.IPs.push_back(addr);
      }
    }
  }
}

// nmcli -t separates fields with ':' and escapes ':' and '\' with a backslash, so
// "wlan0:wifi:connected:Home\:Net" gives wlan0, wifi, connected, Home:Net. At least one field is
// always returned.
std::vector<std::string> nmcliFields(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  std::vector<std::string> out;
  std::string cur;
  for (size_t k = 0; k < line.size(); ++k) {
    const char c = line[k];
    if (c == '\\' && k + 1 < line.size()) {
      cur.push_back(line[++k]);
    } else if (c == '\\') {
      // A lone trailing backslash escapes nothing and is dropped.
    } else if (c == ':') {
      out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  out.push_back(std::move(cur));
  return out;
}

// Rows are DEVICE,TYPE,STATE,CONNECTION. ManagedBy takes STATE, and "--" or an empty connection
// leaves Conn as it was.
void applyNMBridge(std::vector<Iface>& ifaces, std::string_view sectionText) {
  for (std::string_view line : base::SplitLines(sectionText)) {
    std::vector<std::string> f = nmcliFields(line);
    if (f.size() < 4) continue;
    for (Iface& i : ifaces) {
      if (i.Name != f[0]) continue;
      i.ManagedBy = f[2];
      if (!f[3].empty() && f[3] != "--") i.Conn = f[3];
    }
  }
}

// Only rows marked "*" or "yes" count. They are not matched to a device: each Wi-Fi interface
// takes its SSID and signal from the first in-use row that supplies them. An unparsable signal
// counts as 0, so a later row can still fill it.
void applyWifiRuntime(std::vector<Iface>& ifaces, std::string_view sectionText) {
  for (std::string_view line : base::SplitLines(sectionText)) {
    std::vector<std::string> f = nmcliFields(line);
    if (f.size() < 4) continue;
    const std::string use = base::ToLowerASCII(base::TrimSpace(f[0]));
    if (use != "*" && use != "yes") continue;
    const int signal = parseDecimal(base::TrimSpace(f[3])).value_or(0);
    for (Iface& i : ifaces) {
      if (i.Kind != IfaceKind::Wifi) continue;
      if (i.SSID.empty() && !f[1].empty()) i.SSID = f[1];
      if (i.Signal == 0) i.Signal = signal;
    }
  }
}

std::pair<std::string, std::string> parseDefaultRoute(std::string_view sectionText) {
  for (std::string_view line : base::SplitLines(sectionText)) {
    std::vector<std::string_view> w = base::Fields(line);
    if (w.size() < 3 || w[0] != "default") continue;
    std::string gw, dev;
    for (size_t k = 0; k + 1 < w.size(); ++k) {
      if (w[k] == "via") gw = std::string(w[k + 1]);
      else if (w[k] == "dev") dev = std::string(w[k + 1]);
    }
    return {gw, dev};
  }
  return {"", ""};
}

// Equal ranks fall back to name order, and the stable sort keeps duplicate names in input order.
std::vector<Iface> sortIfaces(const std::vector<Iface>& ifaces) {
  std::vector<Iface> out = ifaces;
  std::stable_sort(out.begin(), out.end(), [](const Iface& a, const Iface& b) {
    const int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb;
    return a.Name < b.Name;
  });
  return out;
}

NetReport Networking(const Target& target, std::chrono::nanoseconds timeout, std::stop_token stop) {
  const Result res = Run(target, std::string(kScript), "", OrDefault(timeout, kNetReportTimeout), stop);
  // A stop throws away whatever the script printed before it.
  if (stop.stop_requested()) {
    NetReport r;
    r.Err = canceledError();
    return r;
  }
  return readNetReport(res.Output, res.Err);
}

// With no output the run's own error is reported, or a generic one when there is none. Once any
// output arrives, run_error is not recorded, so a partial run still yields a report.
NetReport readNetReport(std::string_view output, const std::optional<base::Error>& run_error) {
  NetReport r;
  if (base::TrimSpace(output).empty()) {
    r.Err = run_error ? *run_error : base::Error("the host returned no network information");
    return r;
  }
  const auto sections = splitSections(output);
  r.Host = firstLine(section(sections, "host"));
  r.Backend = firstLine(section(sections, "backend"));
  if (r.Backend.empty()) r.Backend = "none";
  const std::string radio = base::ToLowerASCII(firstLine(section(sections, "radio")));
  // A trailing period is accepted. Any other word is kept in lowercase, and no word at all gives
  // "unknown".
  if (radio == "enabled" || radio == "enabled.") r.Radio = "enabled";
  else if (radio == "disabled" || radio == "disabled.") r.Radio = "disabled";
  else if (!radio.empty()) r.Radio = radio;
  else r.Radio = "unknown";
  // Each rfkill block line is joined into one string with " · " between lines.
  for (const std::string& l : nonEmptyLines(section(sections, "rfkill"))) {
    if (!r.Blocked.empty()) r.Blocked += " · ";
    r.Blocked += l;
  }
  // The addresses must be applied before sorting, because rank reads IPs; IPv4 runs first, so IPv4
  // addresses lead each list.
  std::vector<Iface> ifaces = parseIfaces(section(sections, "ifaces"));
  applyAddresses(ifaces, section(sections, "addr"));
  applyAddresses(ifaces, section(sections, "addr6"));
  applyNMBridge(ifaces, section(sections, "nmstate"));
  applyWifiRuntime(ifaces, section(sections, "wifi"));
  std::tie(r.Gateway, r.GateIface) = parseDefaultRoute(section(sections, "route"));
  r.DNS = nonEmptyLines(section(sections, "dns"));
  r.Ifaces = sortIfaces(ifaces);
  return r;
}

}  // namespace trel::sysinfo
