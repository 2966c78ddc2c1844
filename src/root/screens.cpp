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

}  // namespace

constexpr std::array<ScreenRow, kScreenCount> kScreens = {{
    {ScreenID::Dashboard, "Dashboard", "1", "dashboard", "↵ connect · e edit · ctrl+p palette · ? help · q quit",
     nullptr, [](const App& app, int w, int h) { return dashboardView(app, app.dashboard, w, h); },
     [](App& app, const KeyMsg& key) { return dashboardKey(app, app.dashboard, key); },
     [](App& app) { return sampleNow(app); }, nullptr, nullptr, false, true},
    {ScreenID::Devices, "Devices", "2", "devices", "↵ connect · a add · e edit · d delete · t test · / search",
     nullptr, [](const App& app, int w, int h) { return devicesView(app, app.devices, w, h); },
     [](App& app, const KeyMsg& key) { return devicesKey(app, app.devices, key); }, nullptr, nullptr,
     [](const App& app) { return app.devices.search; }, false, false},
    {ScreenID::Terminal, "Terminal", "3", "terminal", "",
     [](const App& app) { return app.session ? sessionHint(*app.session, app.drawnAt) : std::string(); },
     [](const App& app, int w, int h) { return terminalView(app, app.session.get(), w, h); },
     nullptr, nullptr, [](App& app, int step) { sessionWheel(app.session.get(), step); },
     [](const App& app) { return app.session && app.session->searching; }, false, false},
    {ScreenID::Shell, "Shell", "4", "shell",
     "real shell on this machine · ctrl+x full screen · ctrl+d exit · ctrl+f search · ctrl+s log", nullptr,
     [](const App& app, int w, int h) { return shellView(app, app.shell.get(), w, h); },
     nullptr,
     [](App& app) {
       if (!app.shell || app.shell->attached == 0) return openShell(app);
       return Cmd{};
     },
     [](App& app, int step) { sessionWheel(app.shell.get(), step); },
     [](const App& app) { return app.shell && app.shell->searching; }, false, false},
    {ScreenID::System, "System", "5", "system",
     "s shut down · b reboot · S/B in 5 min · o host · r refresh · l log · g services", nullptr,
     [](const App& app, int w, int h) { return systemView(app, app.system, w, h); },
     [](App& app, const KeyMsg& key) { return systemKey(app, app.system, key); },
     [](App& app) { return Cmd::Batch({sampleNow(app), systemScheduleRefresh(app)}); }, nullptr, nullptr, false,
     true},
    {ScreenID::Network, "Network", "6", "network", "", nullptr,
     [](const App& app, int w, int h) { return netView(app, *app.network, w, h); },
     [](App& app, const KeyMsg& key) { return netKey(app, *app.network, key); },
     [](App& app) {
       if (!app.network->loaded && !app.network->loading) return loadNet(app, *app.network);
       return Cmd{};
     },
     [](App& app, int step) {
       NetScreen& n = *app.network;
       const int total = static_cast<int>(n.focus == 1 ? n.wifi.size() : n.report.Ifaces.size());
       if (total == 0) return;
       int& cur = n.focus == 1 ? n.wifiCursor : n.ifCursor;
       cur = std::clamp(cur + step, 0, total - 1);
     },
     nullptr, true, false},
    {ScreenID::Services, "Services", "7", "services",
     "↵ status · l journal · s start · S stop · R restart · e enable · E disable · / search", nullptr,
     [](const App& app, int w, int h) { return servicesView(app, app.services, w, h); },
     [](App& app, const KeyMsg& key) { return servicesKey(app, app.services, key); },
     [](App& app) {
       if (!app.services.loaded && !app.services.loading) return servicesLoad(app, app.services);
       return sampleNow(app);
     },
     [](App& app, int step) {
       if (!app.services.detail.lines.empty()) app.services.detail.scrollBy(step, boxRows(app));
     },
     [](const App& app) { return app.services.search; }, false, true},
    {ScreenID::Tools, "Tools", "8", "tools", "↵ run · tab argument · esc stop · ctrl+s save · pgup/pgdn scroll · o host",
     nullptr, [](const App& app, int w, int h) { return toolsView(app, *app.tools, w, h); },
     [](App& app, const KeyMsg& key) { return toolsKey(app, *app.tools, key); },
     [](App& app) {
       syncArg(app, *app.tools);
       return Cmd{};
     },
     [](App& app, int step) {
       if (!app.tools->out.lines.empty()) app.tools->out.scrollBy(step, boxRows(app));
     },
     [](const App& app) { return app.tools->searching || app.tools->focus == 1; }, true, false},
    {ScreenID::Templates, "Templates", "9", "templates", "↵ run · a add · e edit · d delete · / search", nullptr,
     [](const App& app, int w, int h) { return templatesView(app, app.templates, w, h); },
     [](App& app, const KeyMsg& key) { return templatesKey(app, app.templates, key); }, nullptr, nullptr,
     [](const App& app) { return app.templates.search; }, false, false},
    {ScreenID::Batch, "Batch", "0", "batch", "space select · ↵ run · / search · esc back", nullptr,
     [](const App& app, int w, int h) { return batchView(app, *app.batch, w, h); },
     [](App& app, const KeyMsg& key) { return batchKey(app, *app.batch, key); }, nullptr, [](App& app, int step) { app.batch->scroll = std::max(0, app.batch->scroll - step); },
     [](const App& app) { return app.batch->focus == 1; }, true, false},
    {ScreenID::History, "History", ",", "history", "↵ detail · / filter · e export csv · E export json · D clear",
     nullptr, [](const App& app, int w, int h) { return historyView(app, app.history, w, h); },
     [](App& app, const KeyMsg& key) { return historyKey(app, app.history, key); }, nullptr,
     [](App& app, int step) {
       if (app.history.detail) app.history.scroll = std::max(0, app.history.scroll - step);
     },
     [](const App& app) { return app.history.filter; }, false, false},
    {ScreenID::Settings, "Settings", ".", "settings", "↑↓ move · ←→ or ↵ change · esc back", nullptr,
     [](const App& app, int w, int h) { return settingsView(app, app.settings, w, h); },
     [](App& app, const KeyMsg& key) { return settingsKey(app, app.settings, key); }, nullptr, nullptr, nullptr, false,
     false},
}};

// The rows stand at their ids.
static_assert([] {
  for (int i = 0; i < kScreenCount; ++i) {
    if (index(kScreens[static_cast<size_t>(i)].id) != i) return false;
  }
  return true;
}());

std::string screenNameList() {
  std::string out;
  for (const ScreenRow& r : kScreens) {
    if (!out.empty()) out += ", ";
    out += r.name;
  }
  return out;
}

}  // namespace trel::tui
