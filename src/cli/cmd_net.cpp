// net: the monitored host's network report, a wi-fi scan, and changes:
// join, leave or forget a network, the radio switch, renewing an address
// and static or automatic IPv4.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stop_token>
#include <string>

#include "base/flagset.hpp"
#include "base/json.hpp"
#include "base/quote.hpp"
#include "base/text.hpp"
#include "cli/commands.hpp"
#include "cli/deviceflags.hpp"
#include "cli/output.hpp"
#include "cli/stop_signals.hpp"
#include "cli/systarget.hpp"
#include "config/store.hpp"
#include "sysinfo/defaults.hpp"
#include "sysinfo/ipv4.hpp"
#include "sysinfo/netreport.hpp"
#include "sysinfo/target.hpp"
#include "sysinfo/wifi.hpp"

namespace trel::cli {
namespace {

using namespace std::chrono_literals;

// A name from the host as the terminal may show it.
std::string shown(std::string_view s) { return base::QuoteIfControl(s); }

// Command output from the host with control characters other than line
// feeds and tabs replaced, so it cannot steer the terminal.
std::string plainBlock(std::string_view s) {
  // Each replaced rune becomes one '?', never more bytes than it had, so the output is at most as
  // long as the input.
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const base::DecodedRune r = base::DecodeRune(s);
    const std::string_view bytes = s.substr(0, static_cast<size_t>(r.size));
    // Control here means C0 other than LF and TAB, DEL, the C1 code points 0x80 to 0x9F, and
    // single undecodable bytes. So "a\r\nb" becomes "a?\nb" and an ESC becomes '?'.
    const bool control = (r.rune < 0x20 && r.rune != '\n' && r.rune != '\t') || r.rune == 0x7f ||
                         (r.rune >= 0x80 && r.rune <= 0x9f) || (r.rune == base::kRuneError && r.size == 1);
    if (control) out.push_back('?');
    else out.append(bytes);
    // Advances at least one byte even if decoding reports size 0, so the loop always ends.
    s.remove_prefix(static_cast<size_t>(std::max(r.size, 1)));
  }
  return out;
}

// The message and any non-blank output both go to standard error. The output is trimmed of
// surrounding space first, and both pass through plainBlock.
void printErr(Io& io, const std::string& message, const std::string& output) {
  PrintErr(io, fmt::format("error: {}\n", plainBlock(message)));
  const std::string_view trimmed = base::TrimSpace(output);
  if (!trimmed.empty()) PrintErr(io, fmt::format("{}\n", plainBlock(trimmed)));
}

// On success the trimmed output comes before the message on standard output, with status 0. On
// failure both go to standard error with status 1.
int reportResult(Io& io, const std::string& output, const std::string& message, bool ok) {
  if (!ok) {
    printErr(io, message, output);
    return 1;
  }
  const std::string_view trimmed = base::TrimSpace(output);
  if (!trimmed.empty()) Print(io, plainBlock(trimmed) + "\n");
  Print(io, plainBlock(message) + "\n");
  return 0;
}

// A transport error takes precedence over the reported outcome, so its output and message are not
// shown.
int actionResult(Io& io, const sysinfo::ActionOutcome& o) {
  if (o.Err) return Fail(io, *o.Err);
  return reportResult(io, o.Output, o.Message, o.OK);
}

// Keys are written in alphabetical order at both levels, with the interfaces array placed between
// host and radio.
base::JsonWriter netJSON(const sysinfo::NetReport& r) {
  base::JsonWriter w;
  w.BeginObject();
  w.Member("backend", r.Backend);
  w.Member("blocked", r.Blocked);
  w.Key("dns");
  w.StringList(r.DNS, !r.DNS.empty());
  w.Member("gateway", r.Gateway);
  w.Member("gatewayIface", r.GateIface);
  w.Member("host", r.Host);
  w.Key("interfaces");
  w.BeginArray();
  for (const sysinfo::Iface& i : r.Ifaces) {
    w.BeginObject();
    w.Key("addresses");
    w.StringList(i.IPs, !i.IPs.empty());
    w.Member("carrier", i.Carrier);
    w.Member("connection", i.Conn);
    w.Member("kind", sysinfo::IfaceKindWord(i.Kind));
    w.Member("mac", i.MAC);
    w.Member("managed", i.ManagedBy);
    w.Member("name", i.Name);
    w.Member("signal", i.Signal);
    w.Member("speed", i.Speed);
    w.Member("ssid", i.SSID);
    w.Member("state", i.State);
    w.EndObject();
  }
  w.EndArray();
  w.Member("radio", r.Radio);
  w.EndObject();
  return w;
}

std::string trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

// For example, wi-fi "home" at 70% whose connection is also "home" gives "home 70%". A wired link
// with no SSID, speed "1000Mb/s" and connection "Wired" gives "1000Mb/s (Wired)", because each
// step trims the leading space an empty SSID leaves.
std::string detail(const sysinfo::Iface& i) {
  std::string d = i.SSID;
  if (i.Kind == sysinfo::IfaceKind::Wifi && i.Signal > 0) d = fmt::format("{} {}%", i.SSID, i.Signal);
  if (!i.Speed.empty()) d = trimmed(d + " " + i.Speed);
  // The connection name is added only when it differs from the SSID, so a profile named after its
  // network is not shown twice.
  if (!i.Conn.empty() && i.Conn != i.SSID) d = trimmed(d + " (" + i.Conn + ")");
  return trimmed(d);
}

// Empty cells show an em dash so every column of a row holds something.
std::string orDash(const std::string& s) { return s.empty() ? "—" : s; }

int printReport(Io& io, const sysinfo::Target& target, std::chrono::seconds timeout, bool json,
                const StopOnSignal& signals) {
  // The signal is checked before the report's error, so an interrupted query exits with the
  // signal's status rather than the error the interruption caused.
  const sysinfo::NetReport r = sysinfo::Networking(target, timeout, signals.Token());
  if (signals.Signal() != 0) return signals.ExitStatus();
  if (r.Err) return Fail(io, plainBlock(r.Err->text()));
  if (json) {
    PrintJSON(io, netJSON(r));
    return 0;
  }
  std::string out;
  out += fmt::format("host      {}\n", shown(r.Host));
  out += fmt::format("backend   {}\n", shown(r.Backend));
  out += fmt::format("wi-fi     {}\n", shown(r.Radio));
  if (!r.Blocked.empty()) out += fmt::format("blocked   {}\n", shown(r.Blocked));
  if (!r.Gateway.empty()) out += fmt::format("gateway   {} on {}\n", shown(r.Gateway), shown(r.GateIface));
  if (!r.DNS.empty()) {
    std::string dns;
    // The servers are joined with ", " and then quoted as one string, not one by one.
    for (const std::string& d : r.DNS) dns += (dns.empty() ? "" : ", ") + d;
    out += fmt::format("dns       {}\n", shown(dns));
  }
  // Columns are padded to 12, 9, 7 and 20 characters; the last column is left unpadded.
  auto row = [](std::string_view a, std::string_view b, std::string_view c, std::string_view d, std::string_view e) {
    return base::PadRight(a, 12) + " " + base::PadRight(b, 9) + " " + base::PadRight(c, 7) + " " +
           base::PadRight(d, 20) + " " + std::string(e) + "\n";
  };
  out += "\n";
  out += row("IFACE", "KIND", "STATE", "ADDRESS", "DETAIL");
  for (const sysinfo::Iface& i : r.Ifaces) {
    out += row(shown(i.Name), i.KindLabel(), shown(i.State), shown(orDash(i.Address())), shown(orDash(detail(i))));
  }
  Print(io, out);
  return 0;
}

int printScan(Io& io, const sysinfo::Target& target, const std::string& iface, const std::string& sudo, bool json,
              const StopOnSignal& signals) {
  // The scan has its own fixed 45 s limit, independent of the host timeout used for the report.
  base::Result<std::vector<sysinfo::WifiNetwork>> scanned =
      sysinfo::WifiScan(target, iface, sudo, 45s, signals.Token());
  if (signals.Signal() != 0) return signals.ExitStatus();
  if (!scanned.ok()) return Fail(io, plainBlock(scanned.error().text()));
  std::vector<sysinfo::WifiNetwork> nets = std::move(scanned).value();
  // Saved profiles are matched by exact SSID equality, marking each scanned network whose name
  // appears in the list.
  const std::vector<std::string> saved = sysinfo::SavedProfiles(target, sysinfo::kSavedProfilesTimeout, signals.Token());
  if (signals.Signal() != 0) return signals.ExitStatus();
  for (sysinfo::WifiNetwork& n : nets) {
    for (const std::string& s : saved) {
      if (n.SSID == s) n.Saved = true;
    }
  }
  if (json) {
    // JSON mode prints one object per network rather than an array, so an empty scan prints
    // nothing.
    for (const sysinfo::WifiNetwork& n : nets) {
      base::JsonWriter w;
      w.BeginObject();
      w.Member("channel", n.Channel);
      w.Member("inUse", n.InUse);
      w.Member("rate", n.Rate);
      w.Member("saved", n.Saved);
      w.Member("security", n.Security);
      w.Member("signal", n.Signal);
      w.Member("ssid", n.SSID);
      w.EndObject();
      PrintJSON(io, w);
    }
    return 0;
  }
  std::string out = base::PadRight("SSID", 32) + " " + base::PadLeft("SIGNAL", 6) + " " +
                    base::PadRight("SECURITY", 10) + " " + base::PadRight("CH", 5) + " NOTE\n";
  for (const sysinfo::WifiNetwork& n : nets) {
    // An in-use network is labelled connected even when it also has a saved profile.
    const std::string note = n.InUse ? "connected" : n.Saved ? "saved profile" : "";
    // The signal is padded to 5 and followed by "%", which gives the 6 characters of the SIGNAL
    // header.
    out += base::PadRight(shown(n.SSID), 32) + " " + base::PadLeft(std::to_string(n.Signal), 5) + "% " +
           base::PadRight(shown(orDash(n.Security)), 10) + " " + base::PadRight(shown(orDash(n.Channel)), 5) + " " +
           note + "\n";
  }
  // The hint is printed after the header row when the scan found nothing.
  if (nets.empty()) out += "no networks found — the radio may be off (`net radio on`)\n";
  Print(io, out);
  return 0;
}

// on, up, enable: on; off, down, disable and no word at all: off (any
// letter case); anything else: none.
std::optional<bool> radioWord(const std::string& w) {
  for (const char* yes : {"on", "up", "enable"}) {
    if (base::EqualFoldASCII(w, yes)) return true;
  }
  if (w.empty()) return false;
  for (const char* no : {"off", "down", "disable"}) {
    if (base::EqualFoldASCII(w, no)) return false;
  }
  return std::nullopt;
}

}  // namespace

int CmdNet(config::Store& store, const Words& words, Io& io) {
  Words rest = words;
  std::string op = "status";
  std::string second;
  // The first non-flag word is the operation, lower-cased. A second non-flag word becomes the
  // default for --ssid, so "net connect home" equals "net connect --ssid home", and "net radio on"
  // reads its state from that same field. An explicit --ssid overrides the word.
  if (!rest.empty() && !rest.front().starts_with("-")) {
    op = base::ToLowerASCII(rest.front());
    rest.erase(rest.begin());
    if (!rest.empty() && !rest.front().starts_with("-")) {
      second = rest.front();
      rest.erase(rest.begin());
    }
  }

  base::FlagSet flags("net");
  std::string* iface = flags.String("iface", "", "interface name (default: the first wireless one)");
  std::string* ssid = flags.String("ssid", second, "network name");
  std::string* wifiPwEnv =
      flags.String("wifi-password-env", "WIFI_PW", "read the wi-fi passphrase from this environment variable");
  bool* hidden = flags.Bool("hidden", false, "the access point does not broadcast its name");
  std::string* sudoEnv = flags.String("sudo-env", "", "read the sudo password from this environment variable");
  bool* json = flags.Bool("json", false, "print JSON");
  std::string* address = flags.String("address", "", "static address with prefix, for 'ip manual'");
  std::string* gateway = flags.String("gateway", "", "static gateway, for 'ip manual'");
  std::string* dns = flags.String("dns", "", "comma separated DNS servers, for 'ip manual'");
  HostOutcome host = sysTarget(store, flags, rest, io);
  if (!host.Host) return host.ExitStatus;
  const sysinfo::Target& target = host.Host->Target;
  // Both secrets leave the environment before anything starts.
  const std::string sudo = !sudoEnv->empty() ? takeSecretEnv(*sudoEnv) : store.GetSettings().SudoSecret;
  const std::string wifiPassword = takeSecretEnv(*wifiPwEnv);
  StopOnSignal signals;
  const std::stop_token st = signals.Token();
  // A change a signal stopped is not reported: the command ends as the
  // signal asks.
  auto act = [&](const sysinfo::ActionOutcome& o) {
    return signals.Signal() != 0 ? signals.ExitStatus() : actionResult(io, o);
  };

  // With no operation word, op stays "status" and the report is printed.
  if (op == "status" || op == "show" || op == "list") {
    return printReport(io, target, host.Host->Timeout, *json, signals);
  }
  if (op == "scan" || op == "wifi") return printScan(io, target, *iface, sudo, *json, signals);
  if (op == "connect" || op == "join") {
    if (base::TrimSpace(*ssid).empty()) {
      return Fail(io, "usage: tessarn-trel net connect SSID [--wifi-password-env VAR] [--iface NAME]");
    }
    sysinfo::WifiRequest req{*iface, *ssid, wifiPassword, *hidden};
    // Connect is handled here rather than through act: on success only the message is printed, not
    // the host's output, and the join gets a fixed 60 s.
    const sysinfo::ActionOutcome o = sysinfo::WifiConnect(target, req, sudo, 60s, st);
    if (signals.Signal() != 0) return signals.ExitStatus();
    if (o.Err) return Fail(io, *o.Err);
    if (!o.OK) {
      printErr(io, o.Message, o.Output);
      return 1;
    }
    Print(io, plainBlock(o.Message) + "\n");
    return 0;
  }
  if (op == "disconnect" || op == "off") {
    std::string name = *iface;
    // Without --iface, a fresh network report is fetched just to name the wi-fi interface to drop.
    if (name.empty()) name = sysinfo::Networking(target, host.Host->Timeout, st).WifiIface().first.Name;
    if (signals.Signal() != 0) return signals.ExitStatus();
    return act(sysinfo::WifiDisconnect(target, name, sudo, 40s, st));
  }
  if (op == "forget") {
    // Unlike connect, forget passes the SSID trimmed of surrounding space.
    const std::string name = trimmed(*ssid);
    if (name.empty()) return Fail(io, "usage: tessarn-trel net forget SSID");
    return act(sysinfo::WifiForget(target, name, sudo, 40s, st));
  }
  if (op == "radio" || op == "wifi-radio") {
    // The state comes from --ssid, which holds the second word, so a bare "net radio" yields off.
    std::optional<bool> on = radioWord(*ssid);
    if (!on) {
      // A word that means neither must not switch the radio off.
      PrintErr(io, fmt::format("unknown radio state {}\nusage: tessarn-trel net radio on|off\n", base::Quote(*ssid)));
      return 2;
    }
    return act(sysinfo::WifiRadio(target, *on, sudo, 30s, st));
  }
  if (op == "renew" || op == "dhcp") {
    if (iface->empty()) return Fail(io, "usage: tessarn-trel net renew --iface NAME");
    return act(sysinfo::NetRenew(target, *iface, sudo, 40s, st));
  }
  if (op == "ip" || op == "address") {
    if (iface->empty()) {
      return Fail(io,
                  "usage: tessarn-trel net ip --iface NAME --address 192.168.1.50/24 [--gateway 192.168.1.1] "
                  "[--dns 1.1.1.1,9.9.9.9]");
    }
    // The mode is chosen by --address: without it the request is "auto" and any gateway or DNS are
    // still passed along. Valid() checks the request before anything runs on the host.
    sysinfo::IPv4Request req{*iface, address->empty() ? "auto" : "manual", *address, *gateway, *dns};
    if (base::Status s = req.Valid(); !s.ok()) return Fail(io, s.error());
    return act(sysinfo::SetIPv4(target, req, sudo, 60s, st));
  }
  // Any other operation word, already lower-cased, ends here with the list of known ones.
  return Fail(io, "unknown net command " + base::Quote(op) +
                      " — try status, scan, connect, disconnect, forget, radio, renew, ip");
}

}  // namespace trel::cli
