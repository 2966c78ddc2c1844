/*
 * Validates an IPv4 request and applies it on the host. The request is checked field by field
 * before any command runs. A shell script is then built that finds the active NetworkManager
 * profile bound to the interface, changes its IPv4 settings, and brings it up. The script runs
 * through RunPrivileged, and its output decides success.
 */
#include "sysinfo/ipv4.hpp"

#include <re2/re2.h>

#include "base/quote.hpp"
#include "base/text.hpp"
#include "sysinfo/netreport.hpp"
#include "sysinfo/privilege.hpp"

namespace trel::sysinfo {
namespace {

using namespace std::chrono_literals;

// Four parts of 0-255; "010" is refused as it would read as octal elsewhere.
bool parsesAsIPv4(std::string_view addr) {
  // Reads dot-separated parts as decimal. Example: "0" passes, "01" fails the leading-zero rule,
  // and "256" fails the range check.
  int parts = 0;
  while (parts < 4) {
    size_t dot = addr.find('.');
    std::string_view p = addr.substr(0, dot);
    if (p.empty() || p.size() > 3 || (p.size() > 1 && p.front() == '0')) return false;
    int v = 0;
    for (char c : p) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    if (v > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    addr.remove_prefix(dot + 1);
  }
  return parts == 4;
}

std::vector<std::string> dnsItems(std::string_view dns) {
  std::vector<std::string> out;
  for (;;) {
    size_t comma = dns.find(',');
    std::string_view item = base::TrimSpace(dns.substr(0, comma));
    if (!item.empty()) out.emplace_back(item);
    if (comma == std::string_view::npos) break;
    dns.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace

base::Status ValidIPv4(std::string_view text, bool allow_prefix) {
  const std::string_view t = base::TrimSpace(text);
  if (t.empty()) return base::Error("enter an IPv4 address");
  const size_t slash = t.find('/');
  const std::string_view addr = t.substr(0, slash);
  // Only the text before the first slash is checked, and it must pass both the pattern and the
  // numeric parse.
  if (!RE2::FullMatch(re2::StringPiece(addr.data(), addr.size()), IPv4Pattern()) || !parsesAsIPv4(addr)) {
    return base::Error(base::Quote(addr) + " is not an IPv4 address");
  }
  if (slash == std::string_view::npos) return base::Status::Ok();
  const std::string_view prefix = t.substr(slash + 1);
  if (!allow_prefix) return base::Errorf("drop the /{} — the prefix is asked for separately", prefix);
  const std::optional<int> n = parseDecimal(prefix);
  // The prefix must be a decimal of 1-32, so "/0" and "/33" are refused.
  if (!n || *n < 1 || *n > 32) return base::Error(base::Quote(prefix) + " is not a valid prefix length");
  return base::Status::Ok();
}

base::Status IPv4Request::Valid() const {
  if (!ValidIfaceName(Iface)) return base::Error(base::Quote(Iface) + " is not a valid interface name");
  // With auto, the address, gateway and DNS fields are not checked at all, even when filled.
  if (Method == "auto") return base::Status::Ok();
  if (Method != "manual") return base::Error("method must be auto or manual");
  // Manual needs an address, since an empty one fails with "enter an IPv4 address". The gateway
  // may be blank.
  TREL_RETURN_IF_ERROR(ValidIPv4(Address, true));
  if (!Gateway.empty()) TREL_RETURN_IF_ERROR(ValidIPv4(Gateway, false));
  for (const std::string& item : dnsItems(DNS)) TREL_RETURN_IF_ERROR(ValidIPv4(item, false));
  return base::Status::Ok();
}

ActionOutcome SetIPv4(const Target& target, const IPv4Request& req, const std::string& sudo_password,
                      std::chrono::nanoseconds timeout, std::stop_token stop) {
  ActionOutcome o;
  // An invalid request returns before anything is run on the host.
  if (base::Status s = req.Valid(); !s.ok()) {
    o.Err = s.error();
    return o;
  }
  timeout = OrDefault(timeout, kSetIPv4Timeout);
  const std::string iface(base::TrimSpace(req.Iface));
  std::vector<std::string> parts;
  // Picks the first active profile whose DEVICE column equals the interface, from nmcli's
  // colon-separated terse output.
  parts.push_back("con=$(nmcli -t -f NAME,DEVICE con show --active 2>/dev/null | awk -F: -v d=" + shellQuote(iface) +
                  " '$2==d {print $1; exit}')");
  // The name passed the interface pattern, so it holds nothing the shell
  // interprets inside double quotes.
  parts.push_back("[ -n \"$con\" ] || { echo \"no NetworkManager profile is active on " + iface + "\"; exit 1; }");
  // DHCP clears the static addresses, gateway and DNS, so no earlier manual setting is left on the
  // profile.
  if (req.Method == "auto") {
    parts.push_back("nmcli con mod \"$con\" ipv4.method auto ipv4.addresses \"\" ipv4.gateway \"\" ipv4.dns \"\" 2>&1 || exit 1");
  } else {
    std::string mod = "nmcli con mod \"$con\" ipv4.method manual ipv4.addresses " +
                      shellQuote(base::TrimSpace(req.Address)) + " ";
    if (!req.Gateway.empty()) mod += "ipv4.gateway " + shellQuote(base::TrimSpace(req.Gateway)) + " ";
    // ignore-auto-dns is set on every manual change, even when no DNS servers are given.
    mod += "ipv4.ignore-auto-dns yes 2>&1 || exit 1";
    parts.push_back(mod);
    const std::vector<std::string> dns = dnsItems(req.DNS);
    if (!dns.empty()) {
      std::string joined;
      for (const std::string& d : dns) joined += (joined.empty() ? "" : ",") + d;
      parts.push_back("nmcli con mod \"$con\" ipv4.dns " + shellQuote(joined) + " 2>&1 || exit 1");
    }
  }
  parts.push_back("nmcli con up \"$con\" 2>&1 || exit 1");
  std::string script;
  // Steps are joined with "; ", and each nmcli step ends in "|| exit 1", so the first failing step
  // stops the script with a non-zero exit.
  for (const std::string& p : parts) script += (script.empty() ? "" : "; ") + p;

  const ActionResult r = RunPrivileged(target, script, sudo_password, timeout, stop);
  o.Output = std::string(base::TrimSpace(r.Res.Output));
  // Cancellation is checked first, so a stopped run reports "canceled" whatever its output says.
  if (r.Err && r.Err->Is(base::ErrorKind::kCanceled)) {
    o.Message = "canceled";
    o.Err = r.Err;
    return o;
  }
  // A clean exit is not enough: output containing "error" in any case still counts as failure.
  if (r.Res.OK() && base::ToLowerASCII(o.Output).find("error") == std::string::npos) {
    o.OK = true;
    o.Message = iface + " set to " + req.Method;
    return o;
  }
  // Only the first two lines of output go into the message, with the privilege reason kept
  // alongside.
  o.Message = "could not change the address — " + firstLines(o.Output, 2);
  o.Reason = r.Reason;
  return o;
}

}  // namespace trel::sysinfo
