#include "root/screens.hpp"

#include <algorithm>

#include "root/app.hpp"

namespace trel::tui {

namespace {

// The screens whose state is still root's reach it through the App.
App& app(Context& c) { return appOf(c); }
const App& app(const Context& c) { return static_cast<const App&>(c); }

constexpr ScreenDef kDashboard{
    .id = ScreenID::Dashboard,
    .title = "Dashboard",
    .jump = "1",
    .name = "dashboard",
    .hint = "↵ connect · e edit · ctrl+p palette · ? help · q quit",
    .view = [](const Context& c, int w, int h) { return dashboardView(c, app(c).dashboard, w, h); },
    .key = [](Context& c, const KeyMsg& key) { return dashboardKey(c, app(c).dashboard, key); },
    .enter = [](Context& c) { return c.ask(intent::SampleNow{}); },
    .samples = true,
};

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

constexpr ScreenDef kSystem{
    .id = ScreenID::System,
    .title = "System",
    .jump = "5",
    .name = "system",
    .hint = "s shut down · b reboot · S/B in 5 min · o host · r refresh · l log · g services",
    .view = [](const Context& c, int w, int h) { return systemView(c, app(c).system, w, h); },
    .key = [](Context& c, const KeyMsg& key) { return systemKey(c, app(c).system, key); },
    .enter = [](Context& c) { return Cmd::Batch({c.ask(intent::SampleNow{}), systemScheduleRefresh(c)}); },
    .samples = true,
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

constexpr ScreenDef kSettings{
    .id = ScreenID::Settings,
    .title = "Settings",
    .jump = ".",
    .name = "settings",
    .hint = "↑↓ move · ←→ or ↵ change · esc back",
    .view = [](const Context& c, int w, int h) { return settingsView(c, app(c).settings, w, h); },
    .key = [](Context& c, const KeyMsg& key) { return settingsKey(c, app(c).settings, key); },
};

}  // namespace

constexpr std::array<ScreenDef, kScreenCount> kScreens = {
    kDashboard, kDevices, screens::session::kTerminalDef, screens::session::kShellDef, kSystem, screens::network::kDef,
    kServices,  kTools,   kTemplates, kBatch, kHistory, kSettings,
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
