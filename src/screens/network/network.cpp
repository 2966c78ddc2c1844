/*
 * Shows the monitored host's interfaces and the wi-fi networks a scan found: in two boxes side by
 * side from 88 columns up, or stacked in one box below that. The report, the scans and every
 * change (renew, disconnect, forget, radio, join, IPv4) run on workers against a target captured
 * before the worker starts. They come back as ReportMsg, ScanMsg or ActionMsg, and update routes
 * each one. An answer whose target string is not the host monitored now is dropped. loading and
 * reloadPending keep report reads to one at a time, and after a report a first scan may start by
 * itself. Forms reach the state only through a weak_ptr.
 */
#include "screens/network/network.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "base/overloaded.hpp"
#include "base/text.hpp"
#include "style/glyphs.hpp"
#include "sysinfo/defaults.hpp"
#include "ui/dialog.hpp"
#include "ui/draw.hpp"
#include "ui/theme.hpp"
#include "app/context.hpp"
#include "app/forms.hpp"
#include "app/key_table.hpp"
#include "app/lists.hpp"

namespace trel::screens::network {

using base::Overloaded;
using tui::DialogPtr;
using tui::KeyMsg;
using tui::ToastKind;

namespace {

// Time limits passed, together with the stop token, to the sysinfo calls; the join and IPv4 forms
// get the longest one.
constexpr auto kReportTimeout = std::chrono::seconds(20);
constexpr auto kScanTimeout = std::chrono::seconds(40);
constexpr auto kDisconnectTimeout = std::chrono::seconds(30);
constexpr auto kRenewTimeout = std::chrono::seconds(35);
constexpr auto kForgetTimeout = std::chrono::seconds(25);
constexpr auto kRadioTimeout = std::chrono::seconds(25);
constexpr auto kFormTimeout = std::chrono::seconds(60);
// Width from which netView splits the screen into two boxes.
constexpr int kWideFrom = 88;

// At least four glyphs, so a narrow box still shows a rule.
std::string rule(const ui::Theme& th, int n) {
  std::string r;
  for (int i = 0; i < std::max(n, 4); ++i) r += style::ActiveGlyphs().H;
  return "  " + th.faint(r);
}

// Clamping lets a cursor left past the end of a shorter report pick the last interface; the result
// is null only for an empty list.
const sysinfo::Iface* selectedIface(const State& s) {
  if (s.report.Ifaces.empty()) return nullptr;
  return &s.report.Ifaces[static_cast<size_t>(
      std::clamp(s.ifCursor, 0, static_cast<int>(s.report.Ifaces.size()) - 1))];
}

const sysinfo::WifiNetwork* selectedWifi(const State& s) {
  if (s.wifi.empty()) return nullptr;
  return &s.wifi[static_cast<size_t>(std::clamp(s.wifiCursor, 0, static_cast<int>(s.wifi.size()) - 1))];
}

// The choices for the join form's Interface field.
std::vector<std::string> wifiIfaceNames(const sysinfo::NetReport& r) {
  std::vector<std::string> out;
  for (const auto& i : r.Ifaces) {
    if (i.Kind == sysinfo::IfaceKind::Wifi) out.push_back(i.Name);
  }
  return out;
}

// A change on the host shown now: the target and the sudo password are taken
// when the key is pressed (or the form submitted), never when the worker runs.
template <typename Op>
Cmd change(const Context& c, std::string what, Op op) {
  // Each result becomes an ActionMsg with no retry request, so acceptAction never reopens the join
  // form for these changes.
  return Cmd::Run([target = c.monitored(), sudo = c.settings().SudoSecret, what = std::move(what),
                   op = std::move(op)](std::stop_token stop) {
    sysinfo::ActionOutcome o = op(target, sudo, stop);
    return tui::makeMsg(ActionMsg{what, o.Message, o.Output, o.Err, std::nullopt, o.OK});
  });
}

Cmd disconnectCmd(const Context& c, const std::string& iface) {
  return change(c, "disconnect", [iface](const sysinfo::Target& t, const std::string& sudo, std::stop_token st) {
    return sysinfo::WifiDisconnect(t, iface, sudo, kDisconnectTimeout, st);
  });
}

Cmd renewCmd(const Context& c, const std::string& iface) {
  return change(c, "renew", [iface](const sysinfo::Target& t, const std::string& sudo, std::stop_token st) {
    return sysinfo::NetRenew(t, iface, sudo, kRenewTimeout, st);
  });
}

Cmd forgetCmd(const Context& c, const std::string& ssid) {
  return change(c, "forget", [ssid](const sysinfo::Target& t, const std::string& sudo, std::stop_token st) {
    return sysinfo::WifiForget(t, ssid, sudo, kForgetTimeout, st);
  });
}

Cmd radioCmd(const Context& c, bool on) {
  return change(c, "radio", [on](const sysinfo::Target& t, const std::string& sudo, std::stop_token st) {
    return sysinfo::WifiRadio(t, on, sudo, kRadioTimeout, st);
  });
}

// With the wi-fi pane focused, enter joins. On the interface pane, a wired interface is renewed
// and a wireless one moves focus to the wi-fi pane.
Cmd enterKey(Context& c, State& s) {
  if (s.focus == 1) return connect(c, s);
  const sysinfo::Iface* iface = selectedIface(s);
  if (!iface) return {};
  if (iface->Kind != sysinfo::IfaceKind::Wifi) {
    s.busy = "renewing " + iface->Name;
    return renewCmd(c, iface->Name);
  }
  s.focus = 1;
  // scanned stays zero until autoScan starts a scan or a scan answer arrives, so only the first
  // enter scans.
  if (s.scanned.unix_nanos == 0) {
    s.busy = "scanning";
    return scanWifi(c, s);
  }
  return {};
}

Cmd renewKey(Context& c, State& s) {
  const sysinfo::Iface* iface = selectedIface(s);
  if (!iface) return {};
  s.busy = "renewing " + iface->Name;
  return renewCmd(c, iface->Name);
}

Cmd downKey(Context& c, State& s) {
  const sysinfo::Iface* iface = selectedIface(s);
  if (!iface) return {};
  s.busy = "disconnecting " + iface->Name;
  return disconnectCmd(c, iface->Name);
}

Cmd forgetKey(Context& c, State& s) {
  const sysinfo::WifiNetwork* n = selectedWifi(s);
  if (!n) return {};
  s.busy = "forgetting " + n->SSID;
  return forgetCmd(c, n->SSID);
}

Cmd ipv4Key(Context& c, State& s) {
  if (const sysinfo::Iface* iface = selectedIface(s)) openIPv4Form(c, s, *iface);
  return {};
}

Cmd refreshKey(Context& c, State& s) {
  s.busy = "refreshing";
  // If a read is under way, the reload is only marked pending; the scan starts either way.
  return Cmd::Batch({reloadNet(c, s), scanWifi(c, s)});
}

Cmd scanKey(Context& c, State& s) {
  s.busy = "scanning";
  s.wifiNote = "scanning… a scan takes a few seconds";
  return scanWifi(c, s);
}

Cmd radioKey(Context& c, State& s) {
  s.busy = "toggling the radio";
  // Asks for on unless the radio reads On, so Off and Unknown both turn it on.
  return radioCmd(c, s.report.RadioNow() != sysinfo::RadioState::On);
}

Cmd toolKey(Context& c, State& s) {
  const std::string gw(base::TrimSpace(s.report.Gateway));
  return c.ask(tui::intent::ToolArgument{gw.empty() ? std::string("1.1.1.1") : gw});
}

// The hint line a key shows under the interface list, under the wi-fi list,
// and when the host reported no interface.
enum HintLine { kIfaces, kWifi, kNone, kHintLines };

// One key's action and its hint for each HintLine. An empty hint leaves the key off that line, and
// alt binds a second name to the same action.
struct KeyRow {
  std::string_view key;
  std::string_view alt;  // a second name for the same action
  Cmd (*act)(Context&, State&);
  std::array<std::string_view, kHintLines> hint{};
};

// The keys in the order their hints are shown.
constexpr std::array<KeyRow, 17> kKeys{{
    {"enter", "", &enterKey, {"↵ list of networks / renew", "↵ join", ""}},
    {"e", "", &renewKey, {"e renew", "", ""}},
    {"i", "", &ipv4Key, {"i ipv4", "", ""}},
    {"d", "", &downKey, {"d down", "", ""}},
    {"f", "", &forgetKey, {"", "f forget", ""}},
    {"c", "",
     [](Context& c, State& s) {
       openConnectForm(c, s, sysinfo::WifiRequest{}, "");
       return Cmd{};
     },
     {"", "c hidden", ""}},
    {"w", "", &radioKey, {"", "w radio", ""}},
    {"tab", "",
     [](Context&, State& s) {
       // Focus is 0 for interfaces and 1 for wi-fi, so 1 - focus swaps them.
       s.focus = 1 - s.focus;
       return Cmd{};
     },
     {"", "tab back", ""}},
    {"r", "", &refreshKey, {"", "", "r retry"}},
    {"s", "", &scanKey, {"", "", "s scan wi-fi"}},
    {"up", "k",
     [](Context&, State& s) {
       s.move(-1);
       return Cmd{};
     }},
    {"down", "j",
     [](Context&, State& s) {
       s.move(1);
       return Cmd{};
     }},
    {"pgup", "",
     [](Context&, State& s) {
       s.move(-8);
       return Cmd{};
     }},
    {"pgdown", "pgdn",
     [](Context&, State& s) {
       s.move(8);
       return Cmd{};
     }},
    {"o", "", [](Context& c, State&) { return c.ask(tui::intent::CycleMonitor{}); }},
    {"t", "", &toolKey},
}};

// The hints of one line, joined as the screen shows them.
std::string hintLine(HintLine line) {
  // Joins each key's hint for the given line, in kKeys order.
  return tui::joinHints(kKeys, [line](const KeyRow& k) { return k.hint[static_cast<size_t>(line)]; });
}

std::vector<std::string> ifaceRows(const Context& ctx, const State& s, int w, int h) {
  const ui::Theme& th = ctx.theme();
  const style::Glyphs& g = style::ActiveGlyphs();
  const int a = std::max(w - 6, 6);
  std::vector<std::string> lines;
  // An error replaces the whole pane with the message and a retry hint.
  if (!s.err.empty()) {
    return {"", "  " + th.danger(g.Err + " " + ui::trunc(ui::hostText(s.err), a)), "",
            "  " + th.faint("r retry · o monitor a different host")};
  }
  // Shown only before the first report arrives; a reload after that keeps showing the old report.
  if (s.loading && !s.loaded) return {"", "  " + th.muted("reading interfaces…")};
  const sysinfo::NetReport& r = s.report;
  const int vw = std::max(w - 13, 6);
  lines.push_back("");
  lines.push_back(th.kv("host", ui::hostText(r.Host), 9, vw));
  std::string gw = r.Gateway.empty() ? std::string("none") : r.Gateway;
  if (!r.GateIface.empty()) gw += " on " + r.GateIface;
  lines.push_back(th.kv("gateway", ui::hostText(gw), 9, vw));
  lines.push_back(th.kv("dns", r.DNS.empty() ? std::string("—") : ui::hostText(fmt::format("{}", fmt::join(r.DNS, ", "))),
                        9, vw));
  if (!r.Blocked.empty()) lines.push_back("  " + th.warn(g.Warn + " " + ui::trunc(ui::hostText(r.Blocked), a)));
  if (r.RadioNow() == sysinfo::RadioState::Off) {
    lines.push_back("  " + th.warn(g.Warn + " the wi-fi radio is off — press w to turn it on"));
  }
  lines.push_back(rule(th, w - 4));
  const int total = static_cast<int>(r.Ifaces.size());
  if (total == 0) {
    lines.push_back("  " + th.muted("no interfaces reported"));
  } else {
    // The list gets the height the header lines leave, less 3, and never less than 2.
    const int rows = std::max(h - static_cast<int>(lines.size()) - 3, 2);
    const auto [from, to] = ui::listWindow(s.ifCursor, total, rows);
    // Example w = 60: the name column is 12 cells, and the address column is 26 clamped down to
    // 18.
    const int c = std::clamp(w / 5, 8, 13);
    const int d = std::clamp(w - c - 22, 9, 18);
    for (int i = from; i < to; ++i) {
      const sysinfo::Iface& f = r.Ifaces[static_cast<size_t>(i)];
      const auto [plainBadge, styledBadge] = stateBadge(th, f);
      const std::string name = ui::pad(ui::trunc(ui::hostText(f.Name), c), c);
      const std::string kind = ui::pad(f.KindLabel(), 8);
      const std::string addr = ui::pad(ui::trunc(f.Address().empty() ? std::string("—") : f.Address(), d), d);
      std::string extra;
      const std::string ssid = ui::hostText(f.SSID);
      // The trailing column prefers the SSID with its bars, then the bare SSID, then the link
      // speed.
      if (!ssid.empty() && f.Signal > 0) {
        extra = ssid + " " + signalBars(f.Signal);
      } else if (!ssid.empty()) {
        extra = ssid;
      } else {
        extra = f.Speed;
      }
      // The unstyled row is measured so that the extra text joins only when it fits in w - 4. The
      // styled row uses the same decision, so both forms of the row match.
      std::string plain = ui::fitStyled(" ", w - 4, {name, kind, plainBadge, addr});
      const bool fits = !extra.empty() && ui::width(plain) + ui::width(extra) + 1 <= w - 4;
      if (fits) plain += " " + extra;
      // The cursor's row is highlighted only while the interface pane has focus.
      if (i == s.ifCursor && s.focus == 0) {
        lines.push_back(th.inverse(" " + ui::pad(ui::trunc(plain, w - 4), w - 4) + " "));
      } else {
        std::string row = " " + ui::fitStyled(" ", w - 4, {th.text(name), th.faint(kind), styledBadge, th.text(addr)});
        if (fits) row += th.faint(" " + extra);
        lines.push_back(row);
      }
    }
  }
  lines.push_back("");
  // Wi-fi focus picks the wi-fi hints; otherwise the interface hints are shown, or the retry line
  // when no interface was reported.
  lines.push_back("  " + th.faint(hintLine(s.focus == 1 ? kWifi : total > 0 ? kIfaces : kNone)));
  return lines;
}

std::vector<std::string> wifiRows(const Context& ctx, const State& s, int w, int h) {
  const ui::Theme& th = ctx.theme();
  const style::Glyphs& g = style::ActiveGlyphs();
  const int a = std::max(w - 6, 6);
  if (!s.wifiErr.empty()) {
    return {"", "  " + th.warn(g.Warn + " " + ui::trunc(ui::hostText(s.wifiErr), a)), "",
            "  " + th.faint("s scan again · c join a hidden network")};
  }
  // With no results, the pane shows the note (if any) and the two keys that lead somewhere.
  if (s.wifi.empty()) {
    const std::string note = s.wifiNote.empty() ? std::string("No scan results yet.") : s.wifiNote;
    return {"",
            "  " + th.muted(ui::trunc(note, a)),
            "",
            "  " + th.inverse(" s ") + th.muted(" scan for networks"),
            "  " + th.inverse(" c ") + th.muted(" join a hidden network"),
            "",
            "  " + th.faint("a scan takes a few seconds on a Pi 3")};
  }
  std::vector<std::string> lines = {""};
  const int total = static_cast<int>(s.wifi.size());
  const auto [from, to] = ui::listWindow(s.wifiCursor, total, std::max(h - 6, 3));
  for (int i = from; i < to; ++i) {
    const sysinfo::WifiNetwork& n = s.wifi[static_cast<size_t>(i)];
    const std::string sec = n.Open() ? std::string("open") : ui::trunc(ui::hostText(n.Security), 5);
    const std::string chan = n.Channel.empty() ? std::string() : "ch " + ui::hostText(n.Channel);
    // Example w = 50 with "ch 11": k = 8, and the SSID column is 50 - 8 - 14 = 28 cells, kept
    // between 8 and 34.
    const int k = chan.empty() ? 0 : static_cast<int>(chan.size()) + 3;
    const int sw = std::clamp(w - k - 14, 8, 34);
    const std::string ssid = ui::pad(ui::trunc(ui::hostText(n.SSID), sw), sw);
    std::string plain = signalBars(n.Signal) + " " + ssid + " " + ui::pad(sec, 5);
    // The channel is left out when the row would not fit in w - 2.
    const bool withChan = !chan.empty() && w - 2 >= k + ui::width(plain);
    if (withChan) plain += " " + chan;
    if (i == s.wifiCursor && s.focus == 1) {
      lines.push_back(th.inverse(" " + ui::pad(ui::trunc(plain, w - 4), w - 4) + " "));
    } else {
      // The network in use shows the OK glyph, a saved profile shows a dot, and any other network
      // shows blank.
      const std::string mark = n.InUse ? th.good(" " + g.OK) : n.Saved ? th.faint(" " + g.Dot) : std::string("  ");
      std::string row = mark + " " + signalStrength(th, n.Signal) + " " + th.text(ssid) + " " + th.faint(ui::pad(sec, 5));
      if (withChan) row += " " + th.faint(chan);
      lines.push_back(row);
    }
  }
  lines.push_back(rule(th, w - 4));
  // Details of the selected network go below the rule, whichever pane has focus.
  if (const sysinfo::WifiNetwork* n = selectedWifi(s)) {
    const int vw = std::max(w - 14, 6);
    lines.push_back(th.kv("network", ui::hostText(n->SSID), 8, vw));
    const std::string sec(base::TrimSpace(n->Security));
    lines.push_back(th.kv("security", sec.empty() ? std::string("open") : ui::hostText(sec), 8, vw));
    std::string sig = fmt::format("{}%", n->Signal);
    if (!n->Rate.empty()) sig += " · " + ui::trunc(ui::hostText(n->Rate), 12);
    lines.push_back(th.kv("signal", sig, 8, vw));
    if (n->InUse) {
      lines.push_back("  " + th.good(g.OK + " connected"));
    } else if (n->Saved) {
      lines.push_back("  " + th.faint("saved profile — ↵ rejoins it"));
    } else {
      lines.push_back("  " + th.faint("↵ to join"));
    }
  }
  return lines;
}

// Joins the backend, the radio state when it is known, and the host, with dots between them.
std::string headerBadge(const State& s) {
  std::vector<std::string> parts;
  parts.push_back(s.report.Backend.empty() ? std::string("detecting…") : s.report.Backend);
  switch (s.report.RadioNow()) {
    case sysinfo::RadioState::On:
      parts.push_back("wi-fi on");
      break;
    case sysinfo::RadioState::Off:
      parts.push_back("wi-fi off");
      break;
    case sysinfo::RadioState::Unknown:
      break;
  }
  if (!s.report.Host.empty()) parts.push_back(ui::hostText(s.report.Host));
  return fmt::format("{}", fmt::join(parts, " · "));
}

// A running action takes precedence over the note, and the note over the count.
std::string wifiBadge(const State& s) {
  if (!s.busy.empty()) return ui::hostText(s.busy) + "…";
  if (!s.wifiNote.empty()) return s.wifiNote;
  if (s.wifi.empty()) return "s to scan";
  return fmt::format("{} found", s.wifi.size());
}

}  // namespace

// Moves the focused pane's cursor and keeps it inside the list. Example: 3 items, cursor 1 and
// step 8 give 2. An empty list is left alone.
void State::move(int step) {
  const int total = static_cast<int>(focus == 1 ? wifi.size() : report.Ifaces.size());
  if (total == 0) return;
  int& cur = focus == 1 ? wifiCursor : ifCursor;
  cur = std::clamp(cur + step, 0, total - 1);
}

std::string signalBars(int signal) {
  const style::Glyphs& g = style::ActiveGlyphs();
  std::string out;
  // A bar lights at 1, 30, 55 and 80, so signal 60 lights three bars and 0 lights none.
  for (int t : {1, 30, 55, 80}) out += signal >= t ? g.Spark[6] : g.Spark[0];
  return out;
}

std::string signalStrength(const ui::Theme& th, int signal) {
  const std::string bars = signalBars(signal);
  // At or above 70 shows good, 40 warn, 1 danger; 0 shows faint.
  if (signal >= 70) return th.good(bars);
  if (signal >= 40) return th.warn(bars);
  if (signal >= 1) return th.danger(bars);
  return th.faint(bars);
}

// Returns the badge plain for measuring and styled for drawing. A missing cable outranks the
// operational state, and Other shows the host's own state text.
std::pair<std::string, std::string> stateBadge(const ui::Theme& th, const sysinfo::Iface& f) {
  const style::Glyphs& g = style::ActiveGlyphs();
  if (f.NoCable()) return {g.Warn + " no cable", th.warn(g.Warn + " no cable")};
  switch (f.Oper) {
    case sysinfo::OperState::Up:
      return {g.Up + " up", th.good(g.Up + " up")};
    case sysinfo::OperState::Down:
      return {g.Down + " down", th.faint(g.Down + " down")};
    case sysinfo::OperState::Dormant:
      return {g.Dot + " dormant", th.warn(g.Dot + " dormant")};
    case sysinfo::OperState::Unknown:
      return {"? unknown", th.faint("? unknown")};
    case sysinfo::OperState::Other:
      break;
  }
  const std::string plain = ui::hostText(f.State);
  return {plain, th.faint(plain)};
}

Cmd loadNet(Context& c, State& s) {
  // One report read at a time; starting one also covers any pending reload.
  if (s.loading) return {};
  s.loading = true;
  s.reloadPending = false;
  return Cmd::Run([target = c.monitored()](std::stop_token stop) {
    ReportMsg m;
    m.target = target.String();
    m.report = sysinfo::Networking(target, kReportTimeout, stop);
    // Saved profiles are not read when the read was stopped.
    if (!stop.stop_requested()) m.saved = sysinfo::SavedProfiles(target, sysinfo::kSavedProfilesTimeout, stop);
    return tui::makeMsg(std::move(m));
  });
}

Cmd reloadNet(Context& c, State& s) {
  // During a read, the reload waits in reloadPending, and acceptNetReport starts it when the read
  // returns.
  if (s.loading) {
    s.reloadPending = true;
    return {};
  }
  return loadNet(c, s);
}

Cmd scanWifi(Context& c, State& s) {
  const auto [iface, found] = s.report.WifiIface();
  // The name is empty when the report lists no wi-fi interface. A scan does not wait for a report
  // read to finish.
  return Cmd::Run([target = c.monitored(), name = found ? iface.Name : std::string(),
                   sudo = c.settings().SudoSecret](std::stop_token stop) {
    ScanMsg m;
    m.target = target.String();
    auto r = sysinfo::WifiScan(target, name, sudo, kScanTimeout, stop);
    if (r.ok()) {
      m.nets = std::move(*r);
    } else {
      m.err = r.error();
    }
    return tui::makeMsg(std::move(m));
  });
}

void acceptReport(State& s, const sysinfo::NetReport& report, const std::vector<std::string>& saved) {
  s.loading = false;
  s.loaded = true;
  s.report = report;
  s.saved = saved;
  s.err = report.Err ? report.Err->text() : std::string();
  // Only the cursor is clamped again here; the scan list itself is kept.
  s.wifiCursor = s.wifi.empty() ? 0 : std::clamp(s.wifiCursor, 0, static_cast<int>(s.wifi.size()) - 1);
  // Until the first scan, hosts run by NetworkManager show a loading note.
  if (s.scanned.unix_nanos == 0 && report.ManagedByNetworkManager()) s.wifiNote = "loading networks…";
  s.busy.clear();
}

Cmd autoScan(Context& c, State& s) {
  // Starts at most one automatic scan: scanned is set before the scan runs, so a later report
  // finds it set. A scan also needs no read under way, a wi-fi service and a wi-fi interface.
  if (s.scanned.unix_nanos != 0 || s.loading) return {};
  if (!s.report.HasWifiService()) return {};
  if (!s.report.WifiIface().second) return {};
  s.scanned = c.now();
  return scanWifi(c, s);
}

void acceptWifi(State& s, base::Time now, const std::vector<sysinfo::WifiNetwork>& nets, const OptErr& err) {
  s.wifiNote.clear();
  // Set even on failure, so enter does not scan again by itself; a failed scan keeps the previous
  // list.
  s.scanned = now;
  if (err) {
    s.wifiErr = err->text();
    return;
  }
  s.wifiErr.clear();
  s.wifi = nets;
  // The saved marks come from the profile names in the last report.
  for (auto& n : s.wifi) n.Saved = std::find(s.saved.begin(), s.saved.end(), n.SSID) != s.saved.end();
  s.wifiCursor = s.wifi.empty() ? 0 : std::clamp(s.wifiCursor, 0, static_cast<int>(s.wifi.size()) - 1);
}

Cmd acceptNetReport(Context& c, State& s, const ReportMsg& m) {
  if (m.target != c.monitored().String()) {
    // Read from the host monitored before the last change: dropped, and the
    // report of the host shown now is read instead.
    s.loading = false;
    return loadNet(c, s);
  }
  acceptReport(s, m.report, m.saved);
  // A reload asked for during the read runs before the automatic scan.
  if (s.reloadPending) return loadNet(c, s);
  return autoScan(c, s);
}

Cmd acceptWifiScan(Context& c, State& s, const ScanMsg& m) {
  // A scan of a host no longer shown only clears the busy badge.
  if (m.target != c.monitored().String()) {
    s.busy.clear();
    return {};
  }
  s.busy.clear();
  acceptWifi(s, c.now(), m.nets, m.err);
  return {};
}

Cmd netHostChanged(Context& c, State& s) {
  const bool wasLoading = s.loading;
  const bool pending = s.reloadPending;
  s = State();  // the weak hold of the context's pointer stays
  // A load still on its way belongs to the old host; its answer is dropped
  // and the new host's report read then.
  s.loading = wasLoading;
  s.reloadPending = pending;
  // Only a screen that is being shown reads at once. Otherwise loaded is false after the reset, so
  // netEnter reads when the screen is entered.
  if (c.shown() == kID && !s.loading) return loadNet(c, s);
  return {};
}

// A failed join reopens its form with the error, and a join that came back not OK reopens it with
// the hint. Forget only reloads; the other changes reload and scan again.
Cmd acceptAction(Context& c, State& s, const ActionMsg& m) {
  s.busy.clear();
  if (m.err) {
    c.setToast(ui::trunc(m.err->text(), 120), ToastKind::Err);
    if (m.retry) openConnectForm(c, s, *m.retry, m.err->text());
    return {};
  }
  if (!m.hint.empty()) {
    // The outcome tells, never the words of the host's message.
    c.setToast(ui::trunc(m.hint, 120), m.retry || !m.ok ? ToastKind::Warn : ToastKind::OK);
  }
  if (m.retry) {
    openConnectForm(c, s, *m.retry, m.hint);
    return {};
  }
  if (m.what == "forget") return reloadNet(c, s);
  return Cmd::Batch({reloadNet(c, s), scanWifi(c, s)});
}

Cmd netKey(Context& c, State& s, const KeyMsg& key) {
  const KeyRow* k = tui::keyRow(kKeys, key.name);
  // Keys not in kKeys do nothing.
  return k != nullptr ? k->act(c, s) : Cmd{};
}

Cmd connect(Context& c, State& s) {
  const sysinfo::WifiNetwork* n = selectedWifi(s);
  if (!n) return {};
  // Joining the network already in use only shows a warning.
  if (n->InUse) {
    c.setToast("already connected to " + n->SSID, ToastKind::Warn);
    return {};
  }
  sysinfo::WifiRequest req;
  const auto [wi, found] = s.report.WifiIface();
  if (found) req.Iface = wi.Name;
  req.SSID = n->SSID;
  // An open network joins at once; a secured one opens the form with the SSID and the interface
  // filled in.
  if (n->Open()) {
    s.busy = "joining " + req.SSID;
    return runConnect(c, req);
  }
  openConnectForm(c, s, req, "");
  return {};
}

void openConnectForm(Context& c, State& s, const sysinfo::WifiRequest& req, const std::string& hint) {
  const sysinfo::NetReport& r = s.report;
  const auto [wi, found] = r.WifiIface();
  // The first wireless interface fills an empty Interface field, and is used when the field is
  // submitted blank.
  const std::string first = found ? wi.Name : std::string();
  const std::vector<tui::Bound<sysinfo::WifiRequest>> form = {
      {&sysinfo::WifiRequest::SSID,
       {"Network", req.SSID, false, {}, "the SSID as the access point broadcasts it (or a hidden name)"}},
      {&sysinfo::WifiRequest::Password,
       {"Password", req.Password, true, {}, "leave empty for an open network · 8+ characters for WPA"}},
      {&sysinfo::WifiRequest::Iface,
       {"Interface", req.Iface.empty() ? first : req.Iface, false, wifiIfaceNames(r), "which wireless interface joins"}},
  };
  // The form's answer finds the screen's state through a weak hold: the
  // state is the context's, and a form never keeps it alive.
  std::weak_ptr<State> screen = s.weak_from_this();
  DialogPtr m = tui::newForm("Join a wi-fi network", tui::fieldsOf(form),
                             [first, screen, form](Context& at, const std::vector<std::string>& v) -> base::Result<Cmd> {
                               // the password as typed: a passphrase is never trimmed
                               sysinfo::WifiRequest q = tui::valuesOf(form, v);
                               if (q.Iface.empty()) q.Iface = first;
                               if (auto n = screen.lock()) n->busy = "joining " + q.SSID;
                               return runConnect(at, q);
                             });
  // The hint shows as the form's error; a fresh form passes an empty one.
  m->showError(hint);
  c.openDialog(std::move(m));
}

Cmd runConnect(const Context& c, const sysinfo::WifiRequest& req) {
  return Cmd::Run([target = c.monitored(), sudo = c.settings().SudoSecret, req](std::stop_token stop) {
    sysinfo::ActionOutcome o = sysinfo::WifiConnect(target, req, sudo, kFormTimeout, stop);
    ActionMsg m{"connect", o.Message, o.Output, o.Err, std::nullopt, o.OK};
    // An outcome with no error that is not OK carries the request back, so acceptAction reopens
    // the form with the host's message.
    if (!o.Err && !o.OK) m.retry = req;
    return tui::makeMsg(std::move(m));
  });
}

void openIPv4Form(Context& c, State& s, const sysinfo::Iface& iface) {
  const sysinfo::NetReport& r = s.report;
  std::string addr;
  // An address without ':' is taken as it is. Otherwise, when there is a prefix, a sample address
  // with that prefix is offered.
  if (iface.Address().find(':') == std::string::npos) {
    addr = iface.Address();
  } else if (iface.Prefix > 0) {
    addr = fmt::format("192.168.1.50/{}", iface.Prefix);
  }
  using Q = sysinfo::IPv4Request;
  const std::vector<tui::Bound<Q>> form = {
      {&Q::Iface, {"Interface", iface.Name, false, {iface.Name}, "the link to configure"}},
      {&Q::Method, {"Method", "auto", false, {"auto", "manual"}, "auto = DHCP · manual = static address"}},
      {&Q::Address, {"Address", addr, false, {}, "manual only, with prefix: 192.168.1.50/24"}},
      {&Q::Gateway, {"Gateway", r.Gateway, false, {}, "manual only, usually the router: 192.168.1.1"}},
      {&Q::DNS, {"DNS", fmt::format("{}", fmt::join(r.DNS, ",")), false, {}, "comma separated: 1.1.1.1,9.9.9.9"}},
  };
  // The target is the host shown while the form was open.
  std::weak_ptr<State> screen = s.weak_from_this();
  auto apply = [target = c.monitored(), screen, form](Context& at, const std::vector<std::string>& v) -> base::Result<Cmd> {
    Q q = tui::valuesOf(form, v);
    // Lower-cased and trimmed, so "Manual " counts as manual.
    q.Method = base::ToLower(base::TrimSpace(q.Method));
    // The static fields count for a manual address only.
    if (q.Method != "manual") q.Address = q.Gateway = q.DNS = std::string();
    // A request that fails Valid goes back to the form as an error instead of a command.
    if (base::Status st = q.Valid(); !st.ok()) return st.error();
    // The busy badge is set only if the screen's state still exists.
    if (auto n = screen.lock()) n->busy = "applying " + q.Method;
    return Cmd::Run([target, sudo = at.settings().SudoSecret, q](std::stop_token stop) {
      sysinfo::ActionOutcome o = sysinfo::SetIPv4(target, q, sudo, kFormTimeout, stop);
      return tui::makeMsg(ActionMsg{"ip", o.Message, o.Output, o.Err, std::nullopt, o.OK});
    });
  };
  c.openDialog(tui::newForm("IPv4 settings · " + iface.Name, tui::fieldsOf(form), std::move(apply)));
}

std::string netView(const Context& c, const State& s, int w, int h) {
  const ui::Theme& th = c.theme();
  if (w >= kWideFrom) {
    // Example w = 100: the wi-fi box is max(39, 34) = 39 wide and the interface box 59.
    const int f = std::max((w - 2) * 2 / 5, 34);
    const std::string left =
        th.box("Network", headerBadge(s), base::JoinLines(ifaceRows(c, s, w - f - 4, h - 4)), w - f - 2, h, ui::focusWhen(s.focus == 0));
    const std::string right =
        th.box("Wi-fi networks", wifiBadge(s), base::JoinLines(wifiRows(c, s, f - 2, h - 4)), f, h, ui::focusWhen(s.focus == 1));
    return ui::joinHorizontal({left, right});
  }
  // Example h = 26: e = 22, the interface part gets 22 * 5 / 11 = 10 lines, and the wi-fi part
  // gets what remains.
  const int e = std::max(h - 4, 6);
  std::vector<std::string> lines = ifaceRows(c, s, w - 4, std::max(e * 5 / 11, 6));
  lines.push_back("");
  if (s.focus == 1) {
    lines.push_back("  " + th.inverse(" Wi-fi networks ") + " " + th.faint(ui::trunc(wifiBadge(s), std::max(w - 24, 4))));
  } else {
    lines.push_back("  " + th.strong("Wi-fi networks") + " " + th.faint(ui::trunc(wifiBadge(s), std::max(w - 22, 4))));
  }
  const int used = static_cast<int>(lines.size());
  for (auto& l : wifiRows(c, s, w - 4, std::max(e - used - 4, 4))) lines.push_back(std::move(l));
  return th.box("Network", headerBadge(s), base::JoinLines(lines), w - 2, h, ui::Focus::On);
}

Cmd update(Context& c, State& s, const Msg& m) {
  // One arm for each of the screen's message types.
  return std::visit(Overloaded{
                        [&](const ReportMsg& r) { return acceptNetReport(c, s, r); },
                        [&](const ScanMsg& r) { return acceptWifiScan(c, s, r); },
                        [&](const ActionMsg& r) { return acceptAction(c, s, r); },
                    },
                    m);
}

Cmd netEnter(Context& c, State& s) {
  // Reads only on the first visit; later visits keep the report that is shown.
  if (!s.loaded && !s.loading) return loadNet(c, s);
  return {};
}

}  // namespace trel::screens::network
