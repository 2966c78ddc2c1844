/*
 * Runs wi-fi scans and changes on the monitored host by building nmcli or iw command lines and
 * running them through Run or the privileged runners. Their output becomes a WifiNetwork list or
 * an ActionOutcome. Changes that take typed input check it first, and a refusal returns an outcome
 * that carries only Err, before anything runs. A scan detects the backend and then parses either
 * nmcli's terse list or iw's blocks, trying nmcli without privilege before with it. The scan and
 * every change check for a stop after each command they run, so a stop gives canceledError()
 * instead of a partial result.
 */
#include "sysinfo/wifi.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <cstdlib>

#include "base/quote.hpp"
#include "base/text.hpp"
#include "sysinfo/defaults.hpp"
#include "sysinfo/exec.hpp"
#include "sysinfo/netreport.hpp"
#include "sysinfo/privilege.hpp"

namespace trel::sysinfo {
namespace {

using namespace std::chrono_literals;

// Terse output with six fields in a fixed order. parseNMWifi reads them by position: in-use, SSID,
// channel, signal, rate, security.
constexpr std::string_view kNMList = "nmcli -t -f IN-USE,SSID,CHAN,SIGNAL,RATE,SECURITY dev wifi list";

bool contains(std::string_view s, std::string_view word) { return s.find(word) != std::string_view::npos; }

base::Error badIface(std::string_view name) { return base::Error(base::Quote(name) + " is not a valid interface name"); }

// Output is always trimmed. Reason is kept only on failure, so a successful outcome always has
// kNone.
ActionOutcome outcome(const Result& res, bool ok, std::string message, ActionReason reason = ActionReason::kNone) {
  ActionOutcome o;
  o.Output = std::string(base::TrimSpace(res.Output));
  o.OK = ok;
  o.Message = std::move(message);
  if (!ok) o.Reason = reason;
  return o;
}

// A change stopped on request: nothing more is run, and the error says so.
bool stopped(const ActionResult& r) { return r.Err && r.Err->Is(base::ErrorKind::kCanceled); }

// Keeps whatever output the command gave before the stop, and sets Err so that callers can tell a
// stop apart from a failed command.
ActionOutcome canceledOutcome(const Result& res) {
  ActionOutcome o = outcome(res, false, "canceled");
  o.Err = canceledError();
  return o;
}

// Nothing ran, so Output and Message stay empty and OK stays false.
ActionOutcome refused(base::Error err) {
  ActionOutcome o;
  o.Err = std::move(err);
  return o;
}

}  // namespace

// The test is case-insensitive and ignores surrounding spaces, so " NONE " counts as open.
bool WifiNetwork::Open() const {
  const std::string s = base::ToLowerASCII(base::TrimSpace(Security));
  return s.empty() || s == "--" || s == "none" || s == "open";
}

// Checks the trimmed name, so callers must trim it again themselves before putting it in a
// command.
bool ValidIfaceName(std::string_view name) {
  const std::string_view t = base::TrimSpace(name);
  return RE2::FullMatch(re2::StringPiece(t.data(), t.size()), IfaceNamePattern()) && !contains(t, "..") &&
         !t.starts_with("-");
}

base::Status ValidSSID(std::string_view ssid) {
  if (base::TrimSpace(ssid).empty()) return base::Error("enter the network name");
  // The length and control-character checks use the untrimmed bytes, unlike the emptiness check
  // above them.
  if (ssid.size() > 32) return base::Error("a network name is at most 32 bytes");
  for (unsigned char c : ssid) {
    if (c < 32 || c == 127) return base::Error("the network name contains a control character");
  }
  // nmcli would read it as an option.
  if (ssid.starts_with("-")) return base::Error("a network name must not begin with \"-\"");
  return base::Status::Ok();
}

base::Status ValidWifiPassword(std::string_view password) {
  // An empty passphrase is allowed and means an open network. Any other passphrase needs 8 to 128
  // printable bytes.
  if (password.empty()) return base::Status::Ok();
  if (password.size() > 128) return base::Error("that passphrase is longer than any network expects");
  for (unsigned char c : password) {
    if (c < 32 || c == 127) return base::Error("the passphrase contains a control character");
  }
  if (password.size() < 8) {
    return base::Error("a WPA passphrase is at least 8 characters (leave it empty for an open network)");
  }
  return base::Status::Ok();
}

// Lines with fewer than six fields, no SSID, an unknown in-use value, a signal that is not a
// number, or a CHAN header are skipped. The same SSID seen on several access points becomes one
// entry.
std::vector<WifiNetwork> parseNMWifi(std::string_view output) {
  std::vector<WifiNetwork> out;
  for (std::string_view line : base::SplitLines(output)) {
    std::vector<std::string> f = nmcliFields(line);
    if (f.size() < 6) continue;
    const std::string ssid(base::TrimSpace(f[1]));
    if (ssid.empty() || ssid == "--") continue;
    const std::string use = base::ToLowerASCII(base::TrimSpace(f[0]));
    if (use != "" && use != "*" && use != "yes" && use != "no") continue;
    const std::optional<int> signal = parseDecimal(base::TrimSpace(f[3]));
    if (!signal) continue;
    std::string chan(base::TrimSpace(f[2]));
    std::string upper = chan;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "CHAN" || upper == "CHANNEL") continue;

    WifiNetwork n;
    n.SSID = ssid;
    n.Signal = *signal;
    n.Channel = chan;
    n.Rate = std::string(base::TrimSpace(f[4]));
    n.Security = std::string(base::TrimSpace(f[5]));
    n.InUse = use == "*" || use == "yes";
    auto same = std::find_if(out.begin(), out.end(), [&](const WifiNetwork& w) { return w.SSID == n.SSID; });
    if (same == out.end()) {
      out.push_back(std::move(n));
      continue;
    }
    // The merged entry is in use if any of its access points is. It takes its channel and rate
    // from the strongest one, and its security from the first one seen.
    if (n.InUse) same->InUse = true;
    if (n.Signal > same->Signal) {
      same->Signal = n.Signal;
      same->Channel = n.Channel;
      same->Rate = n.Rate;
    }
  }
  // In-use networks come first, then networks by falling signal, with ties ordered by SSID.
  std::stable_sort(out.begin(), out.end(), [](const WifiNetwork& a, const WifiNetwork& b) {
    if (a.InUse != b.InUse) return a.InUse;
    if (a.Signal != b.Signal) return a.Signal > b.Signal;
    return a.SSID < b.SSID;
  });
  return out;
}

// Each "BSS " line starts a new network, and lines before the first one are ignored. Entries
// without an SSID are dropped and SSIDs are not merged, unlike parseNMWifi.
std::vector<WifiNetwork> parseIwScan(std::string_view output) {
  std::vector<WifiNetwork> out;
  std::optional<WifiNetwork> cur;
  auto flush = [&] {
    if (cur && !cur->SSID.empty()) out.push_back(std::move(*cur));
    cur.reset();
  };
  for (std::string_view raw : base::SplitLines(output)) {
    const std::string_view line = base::TrimSpace(raw);
    if (line.starts_with("BSS ")) {
      flush();
      cur.emplace();
      continue;
    }
    if (!cur) continue;
    if (line.starts_with("SSID:")) {
      cur->SSID = std::string(base::TrimSpace(line.substr(5)));
    } else if (line.starts_with("signal:")) {
      std::vector<std::string_view> w = base::Fields(line.substr(7));
      if (w.empty()) continue;
      const std::string word(w.front());
      char* end = nullptr;
      const double dbm = std::strtod(word.c_str(), &end);
      // The first word must be a whole number, such as "-67.00" in "signal: -67.00 dBm". Otherwise
      // the signal stays 0.
      if (end == word.c_str() || *end != '\0') continue;
      // Maps dBm linearly onto 0-100. For example, -67 gives 2*(100-67) = 66, and anything at -50
      // or above gives 100.
      if (dbm <= -100) cur->Signal = 0;
      else if (dbm >= -50) cur->Signal = 100;
      else cur->Signal = static_cast<int>(2 * (100 + dbm));
    } else if (line.starts_with("DS Parameter set: channel")) {
      cur->Channel = std::string(base::TrimSpace(line.substr(25)));
    } else if (contains(line, "RSN:")) {
      cur->Security = "WPA2";
    } else if (contains(line, "WPA:")) {
      if (cur->Security.empty()) cur->Security = "WPA";
    } else if (line.starts_with("capability:") && !contains(line, "Privacy")) {
      cur->Security.clear();
    }
  }
  flush();
  std::stable_sort(out.begin(), out.end(),
                   [](const WifiNetwork& a, const WifiNetwork& b) { return a.Signal > b.Signal; });
  return out;
}

std::string detectBackend(const Target& target, std::stop_token stop) {
  const Result r = Run(target,
                       "if command -v nmcli >/dev/null 2>&1; then echo NetworkManager; "
                       "elif command -v iw >/dev/null 2>&1; then echo wpa_supplicant; else echo none; fi",
                       "", kBackendCheckTimeout, stop);
  return std::string(base::TrimSpace(r.Output));
}

base::Result<std::vector<WifiNetwork>> WifiScan(const Target& target, const std::string& iface,
                                                const std::string& sudo_password, std::chrono::nanoseconds timeout,
                                                std::stop_token stop) {
  std::string name = iface;
  if (name.empty()) {
    // The report gets the caller's time-out as given, because the default below is applied only
    // after this step.
    const NetReport report = Networking(target, timeout, stop);
    if (stop.stop_requested()) return canceledError();
    auto [wifi, found] = report.WifiIface();
    if (!found) return base::Error("no wireless interface on " + target.String());
    name = wifi.Name;
  }
  if (!ValidIfaceName(name)) return badIface(name);
  // Validation trims the name internally, so the name is trimmed here before it goes into the
  // command.
  name = std::string(base::TrimSpace(name));
  timeout = OrDefault(timeout, kWifiScanTimeout);
  const WifiBackend backend = ParseWifiBackend(detectBackend(target, stop));
  if (stop.stop_requested()) return canceledError();
  if (backend == WifiBackend::NetworkManager) {
    // Rescans on the interface and falls back to the plain list when the rescan fails. 2>&1 keeps
    // nmcli's error text in the output so it can be shown.
    const std::string cmd = std::string(kNMList) + " --rescan yes ifname " + name + " 2>&1 || " +
                            std::string(kNMList) + " 2>&1";
    const Result plain = Run(target, cmd, "", timeout, stop);
    if (stop.stop_requested()) return canceledError();
    if (auto nets = parseNMWifi(plain.Output); !nets.empty()) return nets;
    // The command is retried with privilege only when the unprivileged run listed nothing.
    const ActionResult priv = RunPrivileged(target, cmd, sudo_password, timeout, stop);
    if (stop.stop_requested()) return canceledError();
    if (auto nets = parseNMWifi(priv.Res.Output); !nets.empty()) return nets;
    // The first two lines of the privileged output become the error, for example a message from
    // nmcli.
    if (!base::TrimSpace(priv.Res.Output).empty()) return base::Error(firstLines(priv.Res.Output, 2));
    return base::Error("no networks found (radio off, or no scan results yet)");
  }
  if (backend == WifiBackend::WpaSupplicant) {
    // An iw scan always runs with privilege. An empty parse is reported as a retry hint rather
    // than as the command's own output.
    const ActionResult priv = RunPrivileged(target, "iw dev " + name + " scan 2>&1", sudo_password, timeout, stop);
    if (stop.stop_requested()) return canceledError();
    auto nets = parseIwScan(priv.Res.Output);
    if (nets.empty()) return base::Error("iw scan returned nothing — try again in a few seconds");
    return nets;
  }
  return base::Error("no NetworkManager or iw on the host — wi-fi scanning is unavailable");
}

namespace {

// nmcli's words for the ways a join fails, first match wins, and the
// message the command line prints for each.
struct joinFailure {
  std::initializer_list<std::string_view> words;
  ActionReason reason;
  std::string_view message;
};

constexpr std::string_view kJoinFailedMessage = "the connection failed — see the output above";

// The table order matters because the first entry with any matching word wins. Output that
// mentions both "password" and "timed out" is reported as a rejected password.
const joinFailure kJoinFailures[] = {
    {{"secrets were required", "password"},
     ActionReason::kWifiPassphrase,
     "the password was rejected — check it and try again"},
    {{"no network with ssid", "not found"},
     ActionReason::kWifiOutOfRange,
     "the network is out of range — move closer, or scan again"},
    {{"not authorized", "permission", "polkit"},
     ActionReason::kNotAuthorized,
     "not permitted — set a sudo password in Settings, or add a polkit rule"},
    {{"no such device", "not a wifi", "unmanaged"},
     ActionReason::kWifiUnmanaged,
     "NetworkManager does not manage that interface — check `nmcli dev status`"},
    {{"timeout", "timed out"}, ActionReason::kWifiTimeout, "the association timed out — the signal may be too weak"},
};

const joinFailure* matchJoinFailure(std::string_view output) {
  // Matching is on lowercased text, and all the words in the table are lowercase.
  const std::string low = base::ToLowerASCII(output);
  for (const joinFailure& f : kJoinFailures) {
    if (std::any_of(f.words.begin(), f.words.end(), [&](std::string_view w) { return contains(low, w); })) return &f;
  }
  return nullptr;
}

}  // namespace

std::string wifiFailureHint(std::string_view output) {
  const joinFailure* f = matchJoinFailure(output);
  return std::string(f != nullptr ? f->message : kJoinFailedMessage);
}

ActionReason wifiFailureReason(std::string_view output) {
  const joinFailure* f = matchJoinFailure(output);
  return f != nullptr ? f->reason : ActionReason::kWifiFailed;
}

ActionOutcome WifiConnect(const Target& target, const WifiRequest& req, const std::string& sudo_password,
                          std::chrono::nanoseconds timeout, std::stop_token stop) {
  // These checks run before anything is sent to the host, and the first one that fails is returned
  // as a refusal.
  if (base::Status s = ValidSSID(req.SSID); !s.ok()) return refused(s.error());
  if (base::Status s = ValidWifiPassword(req.Password); !s.ok()) return refused(s.error());
  if (!req.Iface.empty() && !ValidIfaceName(req.Iface)) return refused(badIface(req.Iface));

  // nmcli --ask reads the passphrase from its standard input when the
  // network asks for one, so it is in no command line that sudo logs or ps
  // shows, nmcli's own included.
  std::string cmd = "nmcli ";
  std::string input;
  // --ask and the input are sent only when there is a password. An open network gets an empty
  // input and no prompt.
  if (!req.Password.empty()) {
    cmd += "--ask ";
    input = req.Password + "\n";
  }
  cmd += "dev wifi connect " + shellQuote(req.SSID);
  // The interface name is trimmed only after ValidIfaceName has accepted it, and it is quoted like
  // the SSID.
  if (!req.Iface.empty()) cmd += " ifname " + shellQuote(base::TrimSpace(req.Iface));
  if (req.Hidden) cmd += " hidden yes";
  timeout = OrDefault(timeout, kWifiJoinTimeout);

  const ActionResult r = RunPrivilegedWithInput(target, cmd, input, sudo_password, timeout, stop);
  if (stopped(r)) return canceledOutcome(r.Res);
  // A run counts as failed either on an error from the runner or on a non-OK result. In both cases
  // the hint comes from the trimmed output.
  if (r.Err.has_value() || !r.Res.OK()) {
    ActionOutcome o = outcome(r.Res, false, "");
    o.Message = wifiFailureHint(o.Output);
    // A refusal of sudo itself is the privilege layer's reason; otherwise
    // nmcli's words tell.
    o.Reason = r.Reason != ActionReason::kNone ? r.Reason : wifiFailureReason(o.Output);
    return o;
  }
  return outcome(r.Res, true, "connected to " + req.SSID);
}

ActionOutcome WifiDisconnect(const Target& target, const std::string& iface, const std::string& sudo_password,
                             std::chrono::nanoseconds timeout, std::stop_token stop) {
  // The interface name is required here; an empty name fails this check.
  if (!ValidIfaceName(iface)) return refused(badIface(iface));
  const std::string name(base::TrimSpace(iface));
  const ActionResult r =
      RunPrivileged(target, "nmcli dev disconnect " + shellQuote(name), sudo_password, timeout, stop);
  if (stopped(r)) return canceledOutcome(r.Res);
  // Success is judged by nmcli's message in the output, not by the exit status.
  if (contains(base::TrimSpace(r.Res.Output), "successfully disconnected")) {
    return outcome(r.Res, true, name + " disconnected");
  }
  return outcome(r.Res, false, "disconnect failed — " + firstLines(r.Res.Output, 1), r.Reason);
}

ActionOutcome WifiForget(const Target& target, const std::string& ssid, const std::string& sudo_password,
                         std::chrono::nanoseconds timeout, std::stop_token stop) {
  if (base::Status s = ValidSSID(ssid); !s.ok()) return refused(s.error());
  const ActionResult r =
      RunPrivileged(target, "nmcli connection delete id " + shellQuote(ssid), sudo_password, timeout, stop);
  if (stopped(r)) return canceledOutcome(r.Res);
  // Here success is judged by the exit status alone.
  if (r.Res.OK()) return outcome(r.Res, true, "forgot " + ssid);
  return outcome(r.Res, false, "could not forget " + ssid + " — " + firstLines(r.Res.Output, 1), r.Reason);
}

ActionOutcome WifiRadio(const Target& target, bool on, const std::string& sudo_password,
                        std::chrono::nanoseconds timeout, std::stop_token stop) {
  const std::string word = on ? "on" : "off";
  std::string cmd = "nmcli radio wifi " + word;
  // The ';' runs nmcli whether or not rfkill succeeds, and rfkill's errors are discarded. The
  // shell reports nmcli's exit status.
  if (on) cmd = "rfkill unblock wifi 2>/dev/null; " + cmd;
  const ActionResult r = RunPrivileged(target, cmd, sudo_password, timeout, stop);
  if (stopped(r)) return canceledOutcome(r.Res);
  if (r.Res.OK()) return outcome(r.Res, true, "wi-fi radio " + word);
  return outcome(r.Res, false, "could not turn the radio " + word + " — " + firstLines(r.Res.Output, 1), r.Reason);
}

ActionOutcome NetRenew(const Target& target, const std::string& iface, const std::string& sudo_password,
                       std::chrono::nanoseconds timeout, std::stop_token stop) {
  if (!ValidIfaceName(iface)) return refused(badIface(iface));
  const std::string name(base::TrimSpace(iface));
  const std::string q = shellQuote(name);
  // If reapply fails, the command falls back to connecting the device. Both commands' error text
  // goes into the output.
  const ActionResult r =
      RunPrivileged(target, "nmcli dev reapply " + q + " 2>&1 || nmcli dev connect " + q + " 2>&1", sudo_password,
                    timeout, stop);
  if (stopped(r)) return canceledOutcome(r.Res);
  if (r.Res.OK()) return outcome(r.Res, true, "renewed " + name);
  return outcome(r.Res, false, "renew failed — " + firstLines(r.Res.Output, 1), r.Reason);
}

std::vector<std::string> SavedProfiles(const Target& target, std::chrono::nanoseconds timeout, std::stop_token stop) {
  timeout = OrDefault(timeout, kSavedProfilesTimeout);
  // Lists the terse NAME,TYPE pairs and keeps the names of profiles whose type matches "wireless".
  const Result r = Run(target, "nmcli -t -f NAME,TYPE con show 2>/dev/null | awk -F: '$2 ~ /wireless/ {print $1}'",
                       "", timeout, stop);
  // Any failure, including a stop, gives an empty list without an error, so a caller cannot tell
  // it apart from having no saved profiles.
  if (!r.OK()) return {};
  return nonEmptyLines(r.Output);
}

}  // namespace trel::sysinfo
