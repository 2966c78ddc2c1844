#include "screens/services/services.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/text.hpp"
#include "style/glyphs.hpp"
#include "ui/draw.hpp"
#include "ui/editor.hpp"
#include "ui/theme.hpp"
#include "app/context.hpp"

namespace trel::tui {

namespace {

constexpr auto kListTimeout = std::chrono::seconds(25);
constexpr auto kJournalTimeout = std::chrono::seconds(30);
constexpr auto kStatusTimeout = std::chrono::seconds(20);
constexpr auto kActionTimeout = std::chrono::seconds(25);
constexpr int kJournalTail = 200;
constexpr int kSplitFrom = 96;

// The text split at line feeds, each line kept (the view makes it plain).
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (;;) {
    const size_t nl = text.find('\n', from);
    lines.push_back(text.substr(from, nl == std::string::npos ? std::string::npos : nl - from));
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  return lines;
}

std::optional<sysinfo::Service> selectedService(const ServicesScreen& s) {
  const std::vector<sysinfo::Service> list = filtered(s);
  if (list.empty()) return std::nullopt;
  return list[static_cast<size_t>(std::clamp(s.cursor, 0, static_cast<int>(list.size()) - 1))];
}

// A unit action on the host shown when the key was pressed.
Cmd serviceAction(Context& c, ServicesScreen& s, const std::string& action, const std::string& unit) {
  s.busy = action + " " + unit;
  return Cmd::Run([target = c.monitored(), sudo = c.jobStore()->GetSettings().SudoSecret, unit,
                   action](std::stop_token stop) {
    sysinfo::ActionResult r = sysinfo::ServiceAction(target, unit, action, sudo, kActionTimeout, stop);
    if (r.Err) return makeMsg(ServiceActionMsg{"", r.Err});
    return makeMsg(ServiceActionMsg{fmt::format("{} {} ok", action, unit), std::nullopt});
  });
}

Cmd searchKey(ServicesScreen& s, const KeyMsg& key) {
  const ui::SearchEdit e = ui::searchLineKey(s.query, key);
  if (e == ui::SearchEdit::done || e == ui::SearchEdit::cancelled) s.search = false;
  s.cursor = 0;
  return {};
}

}  // namespace

std::vector<sysinfo::Service> filtered(const ServicesScreen& s) {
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

Cmd load(const Context& c, ServicesScreen& s, Load how) {
  if (s.loading) {
    // Asked for on purpose while an older load runs (a host change, an
    // action's answer): carried out when that one ends.
    if (how == Load::kAgain) s.reloadPending = true;
    return {};
  }
  if (s.loaded && how == Load::kUnlessLoaded) return {};
  s.loading = true;
  s.reloadPending = false;
  return Cmd::Run([target = c.monitored()](std::stop_token stop) {
    auto r = sysinfo::ListServices(target, kListTimeout, stop);
    ServicesMsg m;
    m.target = target.String();
    if (r.ok()) {
      m.list = std::move(*r);
    } else {
      m.err = r.error();
    }
    return makeMsg(std::move(m));
  });
}

}  // namespace

Cmd servicesLoad(const Context& c, ServicesScreen& s) { return load(c, s, Load::kUnlessLoaded); }

Cmd servicesReload(const Context& c, ServicesScreen& s) { return load(c, s, Load::kAgain); }

Cmd loadServiceText(const Context& c, ServicesScreen& s, const std::string& kind, const std::string& unit) {
  const int seq = ++s.textSeq;
  return Cmd::Run([target = c.monitored(), kind, unit, seq](std::stop_token stop) {
    ServiceTextMsg m;
    m.target = target.String();
    m.seq = seq;
    base::Result<std::string> r = kind == "logs"
                                      ? sysinfo::ServiceLogs(target, unit, kJournalTail, kJournalTimeout, stop)
                                      : sysinfo::ServiceStatus(target, unit, kStatusTimeout, stop);
    m.title = unit + (kind == "logs" ? " · journal" : " · status");
    if (r.ok()) {
      m.text = std::move(*r);
    } else {
      m.err = r.error();
    }
    return makeMsg(std::move(m));
  });
}

Cmd acceptServices(const Context& c, ServicesScreen& s, const ServicesMsg& m) {
  s.loading = false;
  if (m.target == c.monitored().String()) {
    s.loaded = true;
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

void acceptServiceText(const Context& c, ServicesScreen& s, const ServiceTextMsg& m) {
  if (m.seq != s.textSeq) return;  // a newer request was made since
  s.busy.clear();
  if (m.target != c.monitored().String()) return;
  if (m.err) {
    s.detail.append(style::ActiveGlyphs().Err + " " + m.err->text());
    return;
  }
  s.title = m.title;
  s.detail.clear();
  s.detail.append(splitLines(m.text));
}

Cmd acceptServiceAction(Context& c, ServicesScreen& s, const ServiceActionMsg& m) {
  s.busy.clear();
  if (m.err) {
    c.setToast(m.err->text(), ToastKind::Err);
  } else {
    c.setToast(m.text, ToastKind::OK);
  }
  return servicesReload(c, s);
}

Cmd servicesHostChanged(const Context& c, ServicesScreen& s) {
  s.list.clear();
  s.err.clear();
  s.loaded = false;
  s.cursor = 0;
  s.title.clear();
  s.busy.clear();
  s.detail.clear();
  ++s.textSeq;  // a unit text still on its way belongs to the old host
  if (c.shown() == ScreenID::Services || s.loading) return servicesReload(c, s);
  return {};
}

Cmd servicesKey(Context& c, ServicesScreen& s, const KeyMsg& key) {
  if (s.search) return searchKey(s, key);
  const std::string& k = key.name;
 const int n = static_cast<int>(filtered(s).size());
  s.cursor = n == 0 ? 0 : std::clamp(s.cursor, 0, n - 1);
  if (k == "up" || k == "k") {
    if (s.cursor > 0) --s.cursor;
    return {};
  }
  if (k == "down" || k == "j") {
    if (s.cursor < n - 1) ++s.cursor;
    return {};
  }
  if (k == "enter" || k == "l") {
    const auto svc = selectedService(s);
    if (!svc) return {};
    const bool logs = k == "l";
    s.title = logs ? svc->Unit + " · journal" : svc->Unit;
    s.busy = logs ? "journal" : "status";
    return loadServiceText(c, s, logs ? "logs" : "status", svc->Unit);
  }
  static const std::pair<std::string_view, std::string_view> kActions[] = {
      {"s", "start"}, {"S", "stop"}, {"R", "restart"}, {"e", "enable"},
      {"E", "disable"}, {"u", "unmask"}, {"x", "mask"},
  };
  for (const auto& [name, action] : kActions) {
    if (k != name) continue;
    const auto svc = selectedService(s);
    if (!svc) return {};
    return serviceAction(c, s, std::string(action), svc->Unit);
  }
  if (k == "r") return servicesReload(c, s);
  if (k == "o") return c.ask(intent::CycleMonitor{});
  if (k == "/") {
    s.search = true;
    return {};
  }
  if (k == "c") {
    s.detail.clear();
    s.detail.scroll = 0;
    s.title.clear();
    return {};
  }
  if (k == "ctrl+f") {
    s.detail.setQuery(s.query);
    return {};
  }
  if ((k == "pgup" || k == "pgdown") && !s.detail.lines.empty()) {
    const int page = paneHeight(c) - 8;
    s.detail.scrollBy(k == "pgup" ? -page : page, boxRows(c));
  }
  return {};
}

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

std::string servicesView(const Context& c, const ServicesScreen& s, int w, int h) {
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
  if (s.loading && !s.loaded) {
    lines.push_back("");
    lines.push_back("  " + th.muted("reading systemd…"));
  } else if (!s.err.empty()) {
    lines.push_back("");
    lines.push_back("  " + th.danger(g.Err + " " + ui::trunc(ui::hostText(s.err), std::max(l - 8, 10))));
    lines.push_back("");
    lines.push_back("  " + th.faint("r retry · o switch host"));
  } else if (n > 0) {
    const auto [from, to] = ui::listWindow(cursor, n, std::max(h - 6, 4));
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
  if (s.title.empty()) {
    std::vector<std::string> help = {"", "  " + th.muted("Select a unit and press:"), ""};
    static const std::pair<std::string_view, std::string_view> kHelp[] = {
        {" ↵ ", " status"},  {" l ", " journal (last 200 lines)"}, {" s ", " start"},
        {" S ", " stop"},    {" R ", " restart"},                  {" e ", " enable at boot"},
        {" E ", " disable at boot"}, {" x ", " mask (make it unstartable)"},
    };
    for (const auto& [k, t] : kHelp) help.push_back("  " + th.inverse(k) + th.muted(t));
    help.push_back("");
    help.push_back("  " + th.faint("actions use sudo: a stored password or"));
    help.push_back("  " + th.faint("passwordless sudo is required."));
    detailBox = th.box("Details", "", fmt::format("{}", fmt::join(help, "\n")), d, h, ui::Focus::Off);
  } else {
    const std::string title = base::TrimSpace(s.title).empty() ? std::string("Details") : ui::hostText(s.title);
    const std::string sub2 = s.busy.empty() ? std::string() : ui::hostText(s.busy) + "…";
    detailBox = th.box(title, sub2, s.detail.render(th, d - 2, h - 2), d, h, ui::Focus::Off);
  }
  return ui::joinHorizontal({listBox, detailBox});
}

}  // namespace trel::tui
