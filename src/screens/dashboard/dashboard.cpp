/*
 * Draws the Dashboard: a System strip for the monitored host's latest sample, an Overview box of
 * counts, settings and recent history, and a Quick connect list, and handles that list's keys.
 * quickOrder ranks inventory positions by how recently each name appears in History. quickRows,
 * underCursor, quickDevices and the view all take rows from that one order, so the row under the
 * cursor is the row enter connects. The only state is State::cursor, a position in that order.
 * dashboardKey clamps it to the inventory before each key, and the view clamps it again when
 * drawing.
 */
#include "screens/dashboard/dashboard.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>

#include "base/text.hpp"
#include "style/glyphs.hpp"
#include "sysinfo/units.hpp"
#include "app/context.hpp"
#include "app/key_table.hpp"
#include "app/lists.hpp"
#include "ui/draw.hpp"
#include "ui/theme.hpp"
#include "app/levels.hpp"
#include "app/logfile.hpp"

namespace trel::screens::dashboard {

using tui::KeyMsg;
using tui::orDash;
using tui::zoneTime;

// Returns positions into data.Devices rather than copies, so callers copy only the rows they need.
// Example: History [b, a, b] and Devices [a, b, c] give pos a→1 and b→0, so used is [1, 0, never]
// and the order is [1, 0, 2], which is b, a, c.
std::vector<size_t> quickOrder(const config::Data& data) {
  const std::vector<config::Device>& devs = data.Devices;
  std::vector<size_t> order(devs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (devs.empty()) return order;
  // Where each name was last used: its newest entry, names compared exactly.
  std::unordered_map<std::string_view, size_t> pos;
  // emplace keeps the first index stored for a name, so each name maps to its lowest History
  // index, the entry the ranking treats as newest.
  for (size_t i = 0; i < data.History.size(); ++i) pos.emplace(data.History[i].Device, i);
  // The largest size_t, so a device never used compares after every used one.
  constexpr size_t kNever = static_cast<size_t>(-1);
  std::vector<size_t> used(devs.size(), kNever);
  if (!pos.empty()) {
    for (size_t i = 0; i < devs.size(); ++i) {
      if (auto it = pos.find(devs[i].Name); it != pos.end()) used[i] = it->second;
    }
  }
  // A lower History index comes first. Two devices never used order by exact name; devices sharing
  // one used index compare equal and keep their stored order through stable_sort.
  auto before = [&](size_t a, size_t b) {
    if (used[a] != used[b]) return used[a] < used[b];  // never used sorts last
    return used[a] == kNever && devs[a].Name < devs[b].Name;
  };
  // The stored order (by lower-cased name) is usually already the order
  // wanted, so the common frame sorts nothing.
  if (!std::is_sorted(order.begin(), order.end(), before)) std::stable_sort(order.begin(), order.end(), before);
  return order;
}

// Copies the whole inventory in Quick connect order; the dashboard's own drawing uses quickRows
// instead, which copies only the rows drawn.
std::vector<config::Device> quickDevices(const Context& c) {
  std::vector<config::Device> out;
  const config::Data& data = c.document();
  for (size_t i : quickOrder(data)) out.push_back(data.Devices[i]);
  return out;
}

// The cursor is capped at the last row and rows at one, so a cursor left past the end by deletions
// still gets a window holding the last row; positions from to to are copied.
QuickWindow quickRows(const Context& c, const State& s, int rows) {
  QuickWindow w;
  const config::Data& data = c.document();
  const std::vector<size_t> order = quickOrder(data);
  w.total = static_cast<int>(order.size());
  if (order.empty()) return w;
  auto [from, to] = ui::listWindow(std::min(s.cursor, w.total - 1), w.total, std::max(rows, 1));
  w.first = from;
  for (int i = from; i < to; ++i) w.shown.push_back(data.Devices[order[static_cast<size_t>(i)]]);
  return w;
}

namespace {

// The device under the cursor, in Quick connect order; none without devices.
std::optional<config::Device> underCursor(const config::Data& data, const State& s) {
  const std::vector<size_t> order = quickOrder(data);
  // A negative cursor, or one at or past the end, gives none rather than an out-of-range read.
  if (s.cursor < 0 || s.cursor >= static_cast<int>(order.size())) return std::nullopt;
  return data.Devices[order[static_cast<size_t>(s.cursor)]];
}

// The keys in the order their hints are shown.
constexpr std::array<tui::KeyRow<State>, 9> kKeys{{
    {"enter", "",
     [](Context& c, State& s) {
       const std::optional<config::Device> d = underCursor(c.document(), s);
       return d ? c.ask(tui::intent::ConnectDevice{*d}) : Cmd{};
     },
     "↵ connect"},
    {"e", "", nullptr, "e edit"},
    {"ctrl+p", "", nullptr, "ctrl+p palette"},
    {"?", "", nullptr, "? help"},
    {"q", "", nullptr, "q quit"},
    {"k", "up",
     [](Context&, State& s) {
       if (s.cursor > 0) --s.cursor;
       return Cmd{};
     },
     ""},
    {"j", "down",
     [](Context& c, State& s) {
       // Bounded by the inventory's size, which is also the length of the Quick connect order.
       if (s.cursor < static_cast<int>(c.document().Devices.size()) - 1) ++s.cursor;
       return Cmd{};
     },
     ""},
    {"a", "",
     [](Context& c, State&) {
       // Both asks are batched: the switch to the Devices screen, and AddDevice, which that
       // screen's defAsked answers by opening the new-device form.
       Cmd shown = c.ask(tui::intent::SwitchScreen{tui::ScreenID::Devices});
       return Cmd::Batch({std::move(shown), c.ask(tui::intent::AddDevice{})});
     },
     ""},
    {"g", "", [](Context& c, State&) { return c.ask(tui::intent::SwitchScreen{tui::ScreenID::Devices}); }, ""},
}};

}  // namespace

Cmd dashboardKey(Context& c, State& s, const KeyMsg& key) {
  const int n = static_cast<int>(c.document().Devices.size());
  // Devices deleted since the cursor moved leave it past the end: the keys
  // act on the row drawn under it, the last.
  s.cursor = std::clamp(s.cursor, 0, std::max(n - 1, 0));
  return tui::runKey(kKeys, c, s, key);
}

std::string keyHint() { return tui::hintsOf(kKeys); }

std::string deviceList(const Context& c, const State& s, const QuickWindow& q, int n) {
  const ui::Theme& th = c.theme();
  const auto& g = style::ActiveGlyphs();
  if (q.total == 0) {
    return "\n  " + th.muted("No devices yet.") + "\n\n  " + th.strong("a") + th.muted(" add your first device,") +
           "\n  " + th.muted("or press ") + th.strong("2") + th.muted(" for the Devices screen.");
  }
  // i counts positions in the whole list, so it is compared with the clamped cursor rather than
  // with an index into q.shown.
  const int cursor = std::clamp(s.cursor, 0, q.total - 1);
  std::vector<std::string> lines;
  for (int i = q.first; i < q.first + static_cast<int>(q.shown.size()); ++i) {
    const config::Device& d = q.shown[static_cast<size_t>(i - q.first)];
    const std::string row = ui::pad(ui::trunc(ui::oneLine(d.Name), 14), 14) + "  " + ui::pad(ui::trunc(ui::oneLine(d.Host), 15), 15) + "  " + ui::oneLine(d.Protocol);
    if (i == cursor) {
      // The cursor row is padded to n - 2 columns so its inverse band spans the box; other rows
      // are only cut, to n - 4.
      lines.push_back(th.inverse(" " + g.Cursor + " " + ui::pad(ui::trunc(row, n - 2), n - 2) + " "));
    } else {
      lines.push_back(" " + th.faint(g.Dot) + " " + th.text(ui::trunc(row, n - 4)));
    }
  }
  lines.push_back("");
  lines.push_back("  " + th.faint("a add device · g manage devices · 4 local shell"));
  return base::JoinLines(lines);
}

// There are three cases. With no snapshot yet it draws a sampling note. A snapshot holding an
// error draws that error and the keys to recover. Only a good snapshot draws gauges, info lines
// and a health line.
std::string systemStrip(const Context& c, int A, int B) {
  const ui::Theme& th = c.theme();
  const auto& g = style::ActiveGlyphs();
  const std::string target = ui::oneLine(c.drawnMonitor().String());
  const sysinfo::Snapshot* s = c.snapshot().get();
  if (s == nullptr) {
    return th.box("System", target, "\n  " + th.muted("sampling " + target + "…"), A, B, ui::Focus::Off);
  }
  if (s->Err) {
    const std::string body = "\n  " + th.danger(g.Err + " " + ui::trunc(s->Err->text(), std::max(A - 8, 10))) + "\n\n  " +
                             th.faint("o switches the monitored host · 5 opens the System screen");
    return th.box("System", target, body, A, B, ui::Focus::Off);
  }
  // Gauge width is half of what exceeds 60 columns, kept between 6 and 20: A = 100 gives 20, A =
  // 80 gives 10, and A = 64 gives 2, raised to 6.
  const int G = std::max(std::min((A - 60) / 2, 20), 6);
  std::vector<std::string> gauges;
  gauges.push_back(th.meter("cpu", s->CPUPct / 100, s->HasCPUPct ? fmt::format("{:.0f}%", s->CPUPct) : "n/a",
                            tui::loadLevel(s->Load1, s->Cores), 6, G, 16));
  {
    // The temperature bar fills against 85 °C: 42.5 °C draws half full and anything above 85 draws
    // full. Without a reading the bar is empty and at level OK.
    const double frac = s->HasTemp ? std::clamp(s->TempC / 85, 0.0, 1.0) : 0.0;
    const ui::Level level = s->HasTemp ? tui::tempLevel(s->TempC) : ui::Level::OK;
    gauges.push_back(th.meter("temp", frac, s->HasTemp ? fmt::format("{:.1f}°C", s->TempC) : "n/a", level, 6, G, 16));
  }
  gauges.push_back(th.meter("ram", s->Mem.Pct,
                            sysinfo::HumanKB(s->Mem.UsedKB) + " / " + sysinfo::HumanKB(s->Mem.TotalKB), ui::Level::OK,
                            6, G, 16));
  // Without a root filesystem entry the disk gauge still takes its place, empty and marked no
  // data, so gauges always holds four rows.
  if (auto root = s->Root()) {
    gauges.push_back(
        th.meter("disk", root->Pct, sysinfo::HumanKB(root->AvailKB) + " free", tui::diskLevel(root->Pct), 6, G, 16));
  } else {
    gauges.push_back(th.meter("disk", 0, "no data", ui::Level::OK, 6, G, 16));
  }

  const sysinfo::NetIface N = s->PrimaryNet().value_or(sysinfo::NetIface{});
  const std::vector<double>& temps = c.hostSeries().Temps;
  std::vector<std::string> info = {
      "  " + th.muted("host") + " " + th.text(orDash(ui::oneLine(s->Host))) + th.faint("  " + ui::trunc(ui::oneLine(s->Model), std::max(A / 3, 8))),
      "  " + th.muted("load") + " " + th.text(fmt::format("{:.2f} {:.2f} {:.2f}", s->Load1, s->Load5, s->Load15)) +
          th.faint(fmt::format("  {} cores · up {}", s->Cores, s->Uptime())),
      "  " + th.muted("net ") + " " + th.text(orDash(ui::oneLine(N.Name))) + " " + th.faint(orDash(ui::oneLine(N.Addr))) +
          th.faint("  " + g.Down + " " + sysinfo::HumanRate(N.RxRate) + " " + g.Up + " " + sysinfo::HumanRate(N.TxRate)),
      "  " + th.muted("temp") + " " + th.text(th.sparkGraph(temps, 30, 85, std::clamp(A / 3, 8, 40))) +
          th.faint(fmt::format("  svc {} up / {} failed", s->RunningServices, s->FailedServices)),
  };
  const sysinfo::HealthReport health = s->Health();
  const std::string firstFinding = health.Findings.empty() ? std::string() : ui::oneLine(health.Findings.front().Text);
  const std::string healthLine = "  " + th.muted("health ") + th.statusWord(tui::levelOf(health.Level)) + " " +
                                 th.faint(ui::trunc(firstFinding, std::max((A - 2) / 2, 10)));

  const int O = A - 2;
  const int P = O / 2;
  std::vector<std::string> lines;
  // Below 104 columns, gauges and info are stacked, with info lines stopping at B - 3 rows. From
  // 104 on, each gauge shares its row with one info line, which needs four of each.
  if (A < 104) {
    for (const auto& r : gauges) lines.push_back(ui::safeTruncStyled(r, O));
    for (const auto& r : info) {
      if (static_cast<int>(lines.size()) >= B - 3) break;
      lines.push_back(ui::safeTruncStyled(r, O));
    }
  } else {
    for (size_t i = 0; i < 4; ++i) lines.push_back(ui::padStyled(gauges[i], P) + ui::safeTruncStyled(info[i], A - P - 2));
  }
  // The health line is drawn whenever B > 3. It is appended while fewer than B - 2 lines exist;
  // otherwise it replaces the lines from B - 3 on. With B = 9 stacked, there are 4 gauges, info
  // stops at 6 lines, and health makes 7.
  if (static_cast<int>(lines.size()) < B - 2) {
    lines.push_back(healthLine);
  } else if (B > 3) {
    lines.resize(static_cast<size_t>(B - 3));
    lines.push_back(healthLine);
  }
  // The subtitle gives the sample's age at the frame's drawn time.
  const std::string sub = target + " · " + fmt::format("{} ago", sysinfo::HumanDuration(s->AgeAt(c.drawnTime())));
  return th.box("System", sub, base::JoinLines(lines), A, B, ui::Focus::Off);
}

std::string dashboardView(const Context& c, const State& s, int W, int H) {
  const ui::Theme& th = c.theme();
  const config::Data& data = c.document();
  const config::Settings& set = data.Settings;
  const size_t nDevices = data.Devices.size(), nTemplates = data.Templates.size(), nHistory = data.History.size();
  const std::span<const config::HistoryEntry> recent(data.History.data(), std::min<size_t>(nHistory, 6));

  std::string strip;
  // With H of 24 or more, the 9-row System strip goes on top and the rest takes H - 10 rows, so H
  // = 30 leaves T = 20. T falls below 8 only when H itself is under 8, and then it is raised to at
  // least 6.
  int T = H;
  if (H >= 24) {
    strip = systemStrip(c, W, 9) + "\n";
    T = H - 10;
  }
  if (T < 8) T = std::max(H, 6);
  const bool wide = W - 2 >= 96;
  // Wide layouts keep a 34-column Quick connect box at the right, and the overview takes the
  // remaining W - 36.
  const int U = wide ? W - 36 : W - 2;

  std::vector<std::string> ov;
  ov.push_back("");
  auto count = [&](std::string_view label, size_t n) {
    // Labels are padded to 18 columns so the counts line up, with at least one blank after a
    // longer label.
    const int blanks = std::max(18 - ui::width(label), 1);
    ov.push_back("  " + th.muted(label) + std::string(static_cast<size_t>(blanks), ' ') + th.strong(std::to_string(n)));
  };
  count("Devices", nDevices);
  count("Templates", nTemplates);
  count("History entries", nHistory);
  count("Live sessions", c.sessionCount());
  ov.push_back("");
  ov.push_back("  " + th.faint("theme " + ui::oneLine(set.Theme) + " · icons " + style::ActiveGlyphsName() + " · timeout " +
                               std::to_string(set.TimeoutSec) + "s"));
  ov.push_back("  " + th.faint("monitor " + ui::oneLine(c.drawnMonitor().String()) + " · every " + std::to_string(set.RefreshSec) + "s"));
  ov.push_back("  " + th.faint(ui::trunc(ui::oneLine(dataFile(c)), std::max(U - 6, 10))));
  ov.push_back("");
  ov.push_back("  " + th.faint("ctrl+p palette · ? help"));
  ov.push_back("");
  ov.push_back(th.muted("  Recent activity"));
  if (recent.empty()) {
    ov.push_back("  " + th.faint("nothing recorded yet"));
  } else {
    for (const config::HistoryEntry& e : recent) {
      // Only the words error and timeout draw as failures; any other status draws as ok.
      const std::string mark =
          e.Status == "error" || e.Status == "timeout" ? th.danger(e.Status) : th.muted("ok");
      ov.push_back(fmt::format("  {}  {}  {}", zoneTime(e.Time, "%H:%M"), ui::pad(ui::trunc(ui::oneLine(e.Device), 14), 14), mark));
      ov.push_back("   " + th.faint(ui::trunc(ui::oneLine(e.Command), std::max(U - 8, 10))));
    }
  }
  const std::string ovBody = base::JoinLines(ov);
  const std::string ovSub = fmt::format("{} · {}", "tessarn-trel", "v1.0.0");

  if (wide) {
    const std::string overview = th.box("Overview", ovSub, ovBody, U, T, ui::Focus::Off);
    // quickRows gets T - 2 rows, the box height less two, so the window it keeps around the cursor
    // is what the box shows.
    const std::string quick = th.box("Quick connect", "↵ to open", deviceList(c, s, quickRows(c, s, T - 2), 32), 34, T, ui::Focus::On);
    return strip + ui::joinHorizontal({overview, quick});
  }
  // The narrow quick box takes half the height plus 2, but no more than the device count plus 4
  // (at least 6). For example, T = 20 with 3 devices gives min(12, 7) = 7, and the overview keeps
  // 13.
  const int V = std::min(T / 2 + 2, std::max(static_cast<int>(nDevices) + 4, 6));
  const std::string overview = th.box("Overview", ovSub, ovBody, W, T - V, ui::Focus::Off);
  const std::string quick =
      th.box("Quick connect", "↵ to open", deviceList(c, s, quickRows(c, s, V - 2), W - 4), W, V, ui::Focus::On);
  return strip + overview + "\n" + quick;
}

// Entering the screen asks for SampleNow on the monitored host.
Cmd defEnter(Context& c) { return c.ask(tui::intent::SampleNow{}); }

}  // namespace trel::screens::dashboard
