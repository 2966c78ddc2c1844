/*
 * Lists the systemd units of the monitored host, filters them by a typed query, reads one unit's
 * status or journal into a detail pane and runs start, stop and similar actions on it through
 * sudo. Every read runs as a background command whose answer comes back as a ListMsg, TextMsg or
 * ActionMsg; update hands each to its accept function. List and text answers carry the host they
 * were read from and are dropped when it is no longer the monitored one. The loading and
 * reloadPending flags keep one list load at a time, and textSeq lets only the newest text request
 * land. The kKeys table both dispatches keys and supplies the status-line hints and the detail
 * pane's help list.
 */
#include "screens/services/services.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "base/overloaded.hpp"
#include "base/text.hpp"
#include "style/glyphs.hpp"
#include "ui/draw.hpp"
#include "ui/theme.hpp"
#include "app/context.hpp"
#include "app/key_table.hpp"
#include "app/lists.hpp"

namespace trel::screens::services {

using base::Overloaded;
using tui::KeyMsg;
using tui::ToastKind;

namespace {

constexpr auto kListTimeout = std::chrono::seconds(25);
constexpr auto kJournalTimeout = std::chrono::seconds(30);
constexpr auto kStatusTimeout = std::chrono::seconds(20);
constexpr auto kActionTimeout = std::chrono::seconds(25);
constexpr int kJournalTail = 200;
// Width of the list box's inside (w - 2) from which a detail pane is drawn beside it; e.g. w = 100
// gives l = 98 ≥ 96, so d = 49 and the list keeps l = 100 - 49 - 2 = 49.
constexpr int kSplitFrom = 96;

// Works on the filtered list, so the cursor indexes what the user sees; a cursor past the end
// picks the last unit, and an empty list gives no unit.
std::optional<sysinfo::Service> selectedService(const State& s) {
  const std::vector<sysinfo::Service> list = filtered(s);
  if (list.empty()) return std::nullopt;
  return list[static_cast<size_t>(std::clamp(s.cursor, 0, static_cast<int>(list.size()) - 1))];
}

// A unit action on the host shown when the key was pressed.
Cmd serviceAction(Context& c, State& s, const std::string& action, const std::string& unit) {
  // Shown as the detail pane's subtitle until acceptServiceAction clears it.
  s.busy = action + " " + unit;
  // The host and sudo secret are captured when the key is pressed, so a later host change does not
  // redirect the action.
  return Cmd::Run([target = c.monitored(), sudo = c.settings().SudoSecret, unit, action](std::stop_token stop) {
    sysinfo::ActionResult r = sysinfo::ServiceAction(target, unit, action, sudo, kActionTimeout, stop);
    if (r.Err) return tui::makeMsg(ActionMsg{"", r.Err});
    return tui::makeMsg(ActionMsg{fmt::format("{} {} ok", action, unit), std::nullopt});
  });
}

}  // namespace

// A blank or whitespace-only query keeps every unit; otherwise the query is matched
// case-insensitively as a substring of unit, description and state joined by spaces, so "fail"
// matches a unit whose state is "failed". The query itself is lowercased but not trimmed.
std::vector<sysinfo::Service> filtered(const State& s) {
  if (base::TrimSpace(s.query).empty()) return s.list;
  const std::string q = base::ToLower(s.query);
  std::vector<sysinfo::Service> out;
  for (const auto& svc : s.list) {
    const std::string hay = base::ToLower(svc.Unit + " " + svc.Description + " " + svc.State());
    if (hay.find(q) != std::string::npos) out.push_back(svc);
  }
  return out;
}

namespace {

// Whether a list already loaded (or being loaded) is read again.
enum class Load { kUnlessLoaded, kAgain };

Cmd load(const Context& c, State& s, Load how) {
  if (s.loading) {
    // Asked for on purpose while an older load runs (a host change, an
    // action's answer): carried out when that one ends.
    if (how == Load::kAgain) s.reloadPending = true;
    return {};
  }
  // A first-time load is skipped once a list (or an error) has been accepted; only kAgain reads it
  // anew.
  if (s.loaded && how == Load::kUnlessLoaded) return {};
  s.loading = true;
  // This load covers any reload that was queued, so the flag is cleared with it.
  s.reloadPending = false;
  return Cmd::Run([target = c.monitored()](std::stop_token stop) {
    auto r = sysinfo::ListServices(target, kListTimeout, stop);
    ListMsg m;
    // Stamped so acceptServices can tell an answer for a host that is no longer monitored.
    m.target = target.String();
    if (r.ok()) {
      m.list = std::move(*r);
    } else {
      m.err = r.error();
    }
    return tui::makeMsg(std::move(m));
  });
}

}  // namespace

Cmd servicesLoad(const Context& c, State& s) { return load(c, s, Load::kUnlessLoaded); }

Cmd servicesReload(const Context& c, State& s) { return load(c, s, Load::kAgain); }

Cmd loadServiceText(const Context& c, State& s, const std::string& kind, const std::string& unit) {
  // Each request takes a new number; acceptServiceText only accepts the answer carrying the latest
  // one.
  const int seq = ++s.textSeq;
  return Cmd::Run([target = c.monitored(), kind, unit, seq](std::stop_token stop) {
    TextMsg m;
    m.target = target.String();
    m.seq = seq;
    // "logs" reads the last kJournalTail journal lines; any other kind reads the unit's status.
    base::Result<std::string> r = kind == "logs"
                                      ? sysinfo::ServiceLogs(target, unit, kJournalTail, kJournalTimeout, stop)
                                      : sysinfo::ServiceStatus(target, unit, kStatusTimeout, stop);
    m.title = unit + (kind == "logs" ? " · journal" : " · status");
    if (r.ok()) {
      m.text = std::move(*r);
    } else {
      m.err = r.error();
    }
    return tui::makeMsg(std::move(m));
  });
}

Cmd acceptServices(const Context& c, State& s, const ListMsg& m) {
  // Cleared whatever host answered, so the reload below is not turned away as a second load.
  s.loading = false;
  if (m.target == c.monitored().String()) {
    s.loaded = true;
    // loaded is set on failure too, so the view shows the error instead of the first-load
    // placeholder.
    if (m.err) {
      s.err = m.err->text();
      s.list.clear();
    } else {
      s.err.clear();
      s.list = m.list;
    }
  }
  // A list of the host monitored before the last change is dropped; the
  // reload asked for then runs now.
  if (s.reloadPending || m.target != c.monitored().String()) return servicesReload(c, s);
  return {};
}

void acceptServiceText(const Context& c, State& s, const TextMsg& m) {
  // Checked before busy is cleared, so a stale answer does not clear the subtitle of the request
  // still running.
  if (m.seq != s.textSeq) return;  // a newer request was made since
  s.busy.clear();
  if (m.target != c.monitored().String()) return;
  if (m.err) {
    // An error is appended below whatever the pane holds, leaving the title and earlier text in
    // place.
    s.detail.append(style::ActiveGlyphs().Err + " " + m.err->text());
    return;
  }
  s.title = m.title;
  s.detail.clear();
  // Every line kept, a last empty one too (the view makes them plain).
  const std::vector<std::string_view> lines = base::Split(m.text, '\n');
  s.detail.append(std::vector<std::string>(lines.begin(), lines.end()));
}

Cmd acceptServiceAction(Context& c, State& s, const ActionMsg& m) {
  s.busy.clear();
  if (m.err) {
    c.setToast(m.err->text(), ToastKind::Err);
  } else {
    c.setToast(m.text, ToastKind::OK);
  }
  // The list is read again so the unit's new state shows; if a load runs, the reload is queued
  // behind it.
  return servicesReload(c, s);
}

Cmd servicesHostChanged(const Context& c, State& s) {
  s.list.clear();
  s.err.clear();
  s.loaded = false;
  s.cursor = 0;
  s.title.clear();
  s.busy.clear();
  s.detail.clear();
  ++s.textSeq;  // a unit text still on its way belongs to the old host
  // Reloads at once when the screen is visible, or queues behind a running load; otherwise loaded
  // being false makes the next entry load the list.
  if (c.shown() == kID || s.loading) return servicesReload(c, s);
  return {};
}

namespace {

// The status or the journal of the unit under the cursor.
Cmd readKey(Context& c, State& s, std::string_view kind) {
  const auto svc = selectedService(s);
  if (!svc) return {};
  const bool logs = kind == "logs";
  // Set at once so the pane leaves the help list; the answer's title later replaces it.
  s.title = logs ? svc->Unit + " · journal" : svc->Unit;
  s.busy = logs ? "journal" : "status";
  return loadServiceText(c, s, std::string(kind), svc->Unit);
}

Cmd actionKey(Context& c, State& s, std::string_view action) {
  const auto svc = selectedService(s);
  if (!svc) return {};
  return serviceAction(c, s, std::string(action), svc->Unit);
}

void moveCursor(State& s, int step) {
  const int n = static_cast<int>(filtered(s).size());
  // An empty list pins the cursor to 0, since clamp needs 0 ≤ n - 1.
  s.cursor = n == 0 ? 0 : std::clamp(s.cursor + step, 0, n - 1);
}

// An empty title makes the view show the key help again.
Cmd clearKey(Context&, State& s, std::string_view) {
  s.detail.clear();
  s.detail.scroll = 0;
  s.title.clear();
  return {};
}

// Scrolls by the pane height less 8 rows; e.g. a height of 30 moves 22 lines.
void page(const Context& c, State& s, int pages) { s.detail.scrollBy(pages * (tui::paneHeight(c) - 8), tui::boxRows(c)); }

// One key's binding: act receives verb, so one function serves several keys.
struct KeyRow {
  std::string_view key{};
  std::string_view alt{};  // a second name for the same action
  Cmd (*act)(Context&, State&, std::string_view verb) = nullptr;
  std::string_view verb{};  // what act reads or does to the unit
  std::string_view hint{};  // on the status line; empty: none
  // The detail pane's list before a unit is picked: the key as drawn and
  // what it does; empty: not listed.
  std::string_view cap{};
  std::string_view help{};
};

// The keys in the order their hints are shown.
constexpr std::array<KeyRow, 18> kKeys{{
    {.key = "enter", .act = &readKey, .verb = "status", .hint = "↵ status", .cap = "↵", .help = "status"},
    {.key = "l", .act = &readKey, .verb = "logs", .hint = "l journal", .cap = "l", .help = "journal (last 200 lines)"},
    {.key = "s", .act = &actionKey, .verb = "start", .hint = "s start", .cap = "s", .help = "start"},
    {.key = "S", .act = &actionKey, .verb = "stop", .hint = "S stop", .cap = "S", .help = "stop"},
    {.key = "R", .act = &actionKey, .verb = "restart", .hint = "R restart", .cap = "R", .help = "restart"},
    {.key = "e", .act = &actionKey, .verb = "enable", .hint = "e enable", .cap = "e", .help = "enable at boot"},
    {.key = "E", .act = &actionKey, .verb = "disable", .hint = "E disable", .cap = "E", .help = "disable at boot"},
    {.key = "/",
     .act = [](Context&, State& s, std::string_view) {
       s.search = true;
       return Cmd{};
     },
     .hint = "/ search"},
    {.key = "x", .act = &actionKey, .verb = "mask", .cap = "x", .help = "mask (make it unstartable)"},
    {.key = "u", .act = &actionKey, .verb = "unmask"},
    {.key = "up",
     .alt = "k",
     .act = [](Context&, State& s, std::string_view) {
       moveCursor(s, -1);
       return Cmd{};
     }},
    {.key = "down",
     .alt = "j",
     .act = [](Context&, State& s, std::string_view) {
       moveCursor(s, 1);
       return Cmd{};
     }},
    {.key = "r", .act = [](Context& c, State& s, std::string_view) { return servicesReload(c, s); }},
    {.key = "o", .act = [](Context& c, State&, std::string_view) { return c.ask(tui::intent::CycleMonitor{}); }},
    {.key = "c", .act = &clearKey},
    {.key = "ctrl+f",
     .act = [](Context&, State& s, std::string_view) {
       // Carries the list's query into the detail pane as its search.
       s.detail.setQuery(s.query);
       return Cmd{};
     }},
    {.key = "pgup",
     .act = [](Context& c, State& s, std::string_view) {
       page(c, s, -1);
       return Cmd{};
     }},
    {.key = "pgdown",
     .act = [](Context& c, State& s, std::string_view) {
       page(c, s, 1);
       return Cmd{};
     }},
}};

}  // namespace

Cmd servicesKey(Context& c, State& s, const KeyMsg& key) {
  // While searching, every key edits the query, and the cursor returns to the top of the new
  // filtered list.
  if (s.search) {
    tui::searchKey(s.query, s.search, key);
    s.cursor = 0;
    return {};
  }
  const int n = static_cast<int>(filtered(s).size());
  // The filtered list may have shrunk since the last key, so the cursor is clamped before an
  // action reads it.
  s.cursor = n == 0 ? 0 : std::clamp(s.cursor, 0, n - 1);
  const KeyRow* k = tui::keyRow(kKeys, key.name);
  return k != nullptr ? k->act(c, s, k->verb) : Cmd{};
}

// A glyph, the state padded to 8 columns and "+" when the unit is enabled, coloured red when
// failed, green when running, amber when starting or stopping and faint otherwise.
std::string serviceBadge(const ui::Theme& th, const sysinfo::Service& svc) {
  const style::Glyphs& g = style::ActiveGlyphs();
  const std::string state = svc.State();
  const std::string& mark = state == "failed" ? g.Err : state == "running" ? g.Up : g.Dot;
  const std::string text = mark + " " + ui::pad(state, 8) + (svc.Enabled ? "+" : " ");
  if (state == "failed") return th.danger(text);
  if (state == "running") return th.good(text);
  if (state == "starting" || state == "stopping") return th.warn(text);
  return th.faint(text);
}

std::string servicesView(const Context& c, const State& s, int w, int h) {
  const ui::Theme& th = c.theme();
  const style::Glyphs& g = style::ActiveGlyphs();
  const std::vector<sysinfo::Service> list = filtered(s);
  const int n = static_cast<int>(list.size());
  const int cursor = n == 0 ? 0 : std::clamp(s.cursor, 0, n - 1);

  int l = w - 2;
  int d = 0;
  if (l >= kSplitFrom) {
    d = l / 2;
    l = w - d - 2;
  }

  std::vector<std::string> lines;
  if (s.search || !s.query.empty()) {
    lines.push_back("  " + th.strong("/") + " " + th.text(ui::hostText(s.query)) + th.inverse(" "));
  }
  // The placeholder shows only before the first list arrives; later loads keep the list and show
  // "refreshing…" as the subtitle.
  if (s.loading && !s.loaded) {
    lines.push_back("");
    lines.push_back("  " + th.muted("reading systemd…"));
  } else if (!s.err.empty()) {
    lines.push_back("");
    lines.push_back("  " + th.danger(g.Err + " " + ui::trunc(ui::hostText(s.err), std::max(l - 8, 10))));
    lines.push_back("");
    lines.push_back("  " + th.faint("r retry · o switch host"));
  } else if (n > 0) {
    // Keeps the cursor's row inside a window of at least 4 rows.
    const auto [from, to] = ui::listWindow(cursor, n, std::max(h - 6, 4));
    // The unit column takes what is left after 30 columns, at least 16.
    const int m = std::max(l - 30, 16);
    for (int i = from; i < to; ++i) {
      const sysinfo::Service& svc = list[static_cast<size_t>(i)];
      const std::string unit = ui::pad(ui::trunc(ui::hostText(svc.Unit), m), m);
      const std::string badge = serviceBadge(th, svc);
      const std::string desc =
          ui::trunc(ui::hostText(svc.Description), std::max(l - ui::width(unit + " " + badge) - 6, 6));
      if (i == cursor) {
        lines.push_back(th.inverse(" " + unit + " ") + " " + badge + " " + th.faint(desc));
      } else {
        lines.push_back(" " + th.text(unit) + " " + badge + " " + th.faint(desc));
      }
    }
  } else {
    lines.push_back("");
    lines.push_back("  " + th.muted("No services match."));
    lines.push_back("");
    lines.push_back("  " + th.faint("/ search · r reload"));
  }
  const std::string sub = s.loading ? std::string("refreshing…") : fmt::format("{} units", n);
  std::string listBox = th.box("Services", sub, fmt::format("{}", fmt::join(lines, "\n")), l, h, ui::Focus::On);
  if (d == 0) return listBox;

  std::string detailBox;
  // No unit read yet, or the pane was cleared: the help is drawn from kKeys' help entries in table
  // order.
  if (s.title.empty()) {
    std::vector<std::string> help = {"", "  " + th.muted("Select a unit and press:"), ""};
    for (const KeyRow& k : kKeys) {
      if (k.help.empty()) continue;
      help.push_back("  " + th.inverse(" " + std::string(k.cap) + " ") + th.muted(" " + std::string(k.help)));
    }
    help.push_back("");
    help.push_back("  " + th.faint("actions use sudo: a stored password or"));
    help.push_back("  " + th.faint("passwordless sudo is required."));
    detailBox = th.box("Details", "", fmt::format("{}", fmt::join(help, "\n")), d, h, ui::Focus::Off);
  } else {
    // A whitespace-only title falls back to "Details".
    const std::string title = base::TrimSpace(s.title).empty() ? std::string("Details") : ui::hostText(s.title);
    const std::string sub2 = s.busy.empty() ? std::string() : ui::hostText(s.busy) + "…";
    detailBox = th.box(title, sub2, s.detail.render(th, d - 2, h - 2), d, h, ui::Focus::Off);
  }
  return ui::joinHorizontal({listBox, detailBox});
}

Cmd update(Context& c, State& s, const Msg& m) {
  return std::visit(Overloaded{
                        [&](const ListMsg& r) { return acceptServices(c, s, r); },
                        [&](const TextMsg& r) {
                          acceptServiceText(c, s, r);
                          return Cmd{};
                        },
                        [&](const ActionMsg& r) { return acceptServiceAction(c, s, r); },
                    },
                    m);
}

Cmd servicesEnter(Context& c, State& s) {
  // Returns the load when one starts; when the list is already loaded or loading, asks for a fresh
  // sample instead.
  if (Cmd load = servicesLoad(c, s)) return load;
  return c.ask(tui::intent::SampleNow{});
}

// The wheel scrolls the detail pane, not the list cursor.
void servicesWheel(Context& c, State& s, int step) { s.detail.scrollBy(step, tui::boxRows(c)); }

std::string keyHint() { return tui::hintsOf(kKeys); }

// Only a ReloadServices request is answered; every other intent is ignored.
Cmd servicesAsked(Context& c, State& s, const tui::Intent& what) {
  if (std::holds_alternative<tui::intent::ReloadServices>(what)) return servicesReload(c, s);
  return {};
}

}  // namespace trel::screens::services
