#include "root/screens.hpp"

#include <algorithm>

#include "root/app.hpp"

namespace trel::tui {

namespace {

// The wheel over a session: back in time going up.
void sessionWheel(SessionScreen* s, int step) {
  if (s == nullptr) return;
  const int held = sessionLines(*s);
  if (held == 0) return;
  s->scroll = std::clamp(s->scroll - step, 0, held);
}

// The screens whose state is still root's reach it through the App.
App& app(Context& c) { return appOf(c); }
const App& app(const Context& c) { return static_cast<const App&>(c); }

constexpr ScreenDef kDevices{
    .id = ScreenID::Devices,
    .title = "Devices",
    .jump = "2",
    .name = "devices",
    .hint = "↵ connect · a add · e edit · d delete · t test · / search",
    .view = [](const Context& c, int w, int h) { return devicesView(c, app(c).devices, w, h); },
    .key = [](Context& c, const KeyMsg& key) { return devicesKey(c, app(c).devices, key); },
    .typing = [](const Context& c) { return app(c).devices.search; },
};

constexpr ScreenDef kTerminal{
    .id = ScreenID::Terminal,
    .title = "Terminal",
    .jump = "3",
    .name = "terminal",
    .hint = "",
    .view = [](const Context& c, int w, int h) { return terminalView(c, app(c).session.get(), w, h); },
    .wheel = [](Context& c, int step) { sessionWheel(app(c).session.get(), step); },
    .typing = [](const Context& c) { return app(c).session && app(c).session->searching; },
    .liveHint =
        [](const Context& c) {
          const App& a = app(c);
          return a.session ? sessionHint(*a.session, c.drawnSteady()) : std::string();
        },
};

constexpr ScreenDef kShell{
    .id = ScreenID::Shell,
    .title = "Shell",
    .jump = "4",
    .name = "shell",
    .hint = "real shell on this machine · ctrl+x full screen · ctrl+d exit · ctrl+f search · ctrl+s log",
    .view = [](const Context& c, int w, int h) { return shellView(c, app(c).shell.get(), w, h); },
    .enter =
        [](Context& c) {
          const App& a = app(c);
          if (!a.shell || a.shell->attached == 0) return c.ask(intent::OpenShell{});
          return Cmd{};
        },
    .wheel = [](Context& c, int step) { sessionWheel(app(c).shell.get(), step); },
    .typing = [](const Context& c) { return app(c).shell && app(c).shell->searching; },
};

constexpr ScreenDef kServices{
    .id = ScreenID::Services,
    .title = "Services",
    .jump = "7",
    .name = "services",
    .hint = "↵ status · l journal · s start · S stop · R restart · e enable · E disable · / search",
    .view = [](const Context& c, int w, int h) { return servicesView(c, app(c).services, w, h); },
    .key = [](Context& c, const KeyMsg& key) { return servicesKey(c, app(c).services, key); },
    .enter =
        [](Context& c) {
          ServicesScreen& s = app(c).services;
          if (!s.loaded && !s.loading) return servicesLoad(c, s);
          return c.ask(intent::SampleNow{});
        },
    .wheel =
        [](Context& c, int step) {
          ServicesScreen& s = app(c).services;
          if (!s.detail.lines.empty()) s.detail.scrollBy(step, boxRows(c));
        },
    .typing = [](const Context& c) { return app(c).services.search; },
    .hostChanged = [](Context& c) { return servicesHostChanged(c, app(c).services); },
    .samples = true,
};

constexpr ScreenDef kTools{
    .id = ScreenID::Tools,
    .title = "Tools",
    .jump = "8",
    .name = "tools",
    .hint = "↵ run · tab argument · esc stop · ctrl+s save · pgup/pgdn scroll · o host",
    .view = [](const Context& c, int w, int h) { return toolsView(c, *app(c).tools, w, h); },
    .key = [](Context& c, const KeyMsg& key) { return toolsKey(c, *app(c).tools, key); },
    .enter =
        [](Context& c) {
          syncArg(c, *app(c).tools);
          return Cmd{};
        },
    .wheel =
        [](Context& c, int step) {
          ToolsScreen& t = *app(c).tools;
          if (!t.out.lines.empty()) t.out.scrollBy(step, boxRows(c));
        },
    .typing = [](const Context& c) { return app(c).tools->searching || app(c).tools->focus == 1; },
    .ownsTab = true,
};

constexpr ScreenDef kTemplates{
    .id = ScreenID::Templates,
    .title = "Templates",
    .jump = "9",
    .name = "templates",
    .hint = "↵ run · a add · e edit · d delete · / search",
    .view = [](const Context& c, int w, int h) { return templatesView(c, app(c).templates, w, h); },
    .key = [](Context& c, const KeyMsg& key) { return templatesKey(c, app(c).templates, key); },
    .typing = [](const Context& c) { return app(c).templates.search; },
};

constexpr ScreenDef kBatch{
    .id = ScreenID::Batch,
    .title = "Batch",
    .jump = "0",
    .name = "batch",
    .hint = "space select · ↵ run · / search · esc back",
    .view = [](const Context& c, int w, int h) { return batchView(c, *app(c).batch, w, h); },
    .key = [](Context& c, const KeyMsg& key) { return batchKey(c, *app(c).batch, key); },
    .wheel = [](Context& c, int step) { app(c).batch->scroll = std::max(0, app(c).batch->scroll - step); },
    .typing = [](const Context& c) { return app(c).batch->focus == 1; },
    .ownsTab = true,
};

constexpr ScreenDef kHistory{
    .id = ScreenID::History,
    .title = "History",
    .jump = ",",
    .name = "history",
    .hint = "↵ detail · / filter · e export csv · E export json · D clear",
    .view = [](const Context& c, int w, int h) { return historyView(c, app(c).history, w, h); },
    .key = [](Context& c, const KeyMsg& key) { return historyKey(c, app(c).history, key); },
    .wheel =
        [](Context& c, int step) {
          HistoryScreen& s = app(c).history;
          if (s.detail) s.scroll = std::max(0, s.scroll - step);
        },
    .typing = [](const Context& c) { return app(c).history.filter; },
};

}  // namespace

constexpr std::array<ScreenDef, kScreenCount> kScreens = {
    screens::dashboard::kDef, kDevices, kTerminal, kShell, screens::system::kDef, screens::network::kDef,
    kServices,  kTools,   kTemplates, kBatch, kHistory, screens::settings::kDef,
};

// The rows stand at their ids.
static_assert([] {
  for (int i = 0; i < kScreenCount; ++i) {
    if (index(kScreens[static_cast<size_t>(i)].id) != i) return false;
  }
  return true;
}());

std::string screenNameList() {
  std::string out;
  for (const ScreenDef& r : kScreens) {
    if (!out.empty()) out += ", ";
    out += r.name;
  }
  return out;
}

}  // namespace trel::tui
