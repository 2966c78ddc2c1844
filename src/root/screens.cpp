#include "root/screens.hpp"

#include <algorithm>

#include "root/app.hpp"

namespace trel::tui {

namespace {

// The wheel over a session: back in time going up.
void sessionWheel(sessionScreen* s, int step) {
  if (s == nullptr) return;
  const int held = sessionLines(*s);
  if (held == 0) return;
  s->scroll = std::clamp(s->scroll - step, 0, held);
}

}  // namespace

constexpr std::array<screenRow, kScreenCount> kScreens = {{
    {screenID::Dashboard, "Dashboard", "1", "dashboard", "↵ connect · e edit · ctrl+p palette · ? help · q quit",
     nullptr, [](const App& app, int w, int h) { return dashboardView(app, app.dash, w, h); },
     [](App& app, const KeyMsg& key) { return dashboardKey(app, app.dash, key); },
     [](App& app) { return sampleNow(app); }, nullptr, nullptr, false, true},
    {screenID::Devices, "Devices", "2", "devices", "↵ connect · a add · e edit · d delete · t test · / search",
     nullptr, [](const App& app, int w, int h) { return devicesView(app, app.devs, w, h); },
     [](App& app, const KeyMsg& key) { return devicesKey(app, app.devs, key); }, nullptr, nullptr,
     [](const App& app) { return app.devs.search; }, false, false},
    {screenID::Terminal, "Terminal", "3", "terminal", "",
     [](const App& app) { return app.sess ? sessionHint(*app.sess, app.drawnAt) : std::string(); },
     [](const App& app, int w, int h) { return terminalView(app, app.sess.get(), w, h); },
     nullptr, nullptr, [](App& app, int step) { sessionWheel(app.sess.get(), step); },
     [](const App& app) { return app.sess && app.sess->searching; }, false, false},
    {screenID::Shell, "Shell", "4", "shell",
     "real shell on this machine · ctrl+x full screen · ctrl+d exit · ctrl+f search · ctrl+s log", nullptr,
     [](const App& app, int w, int h) { return shellView(app, app.shell.get(), w, h); },
     nullptr,
     [](App& app) {
       if (!app.shell || app.shell->attached == 0) return openShell(app);
       return Cmd{};
     },
     [](App& app, int step) { sessionWheel(app.shell.get(), step); },
     [](const App& app) { return app.shell && app.shell->searching; }, false, false},
    {screenID::System, "System", "5", "system",
     "s shut down · b reboot · S/B in 5 min · o host · r refresh · l log · g services", nullptr, systemView, systemKey,
     [](App& app) { return Cmd::Batch({sampleNow(app), systemScheduleRefresh(app)}); }, nullptr, nullptr, false,
     true},
    {screenID::Network, "Network", "6", "network", "", nullptr,
     [](const App& app, int w, int h) { return netView(app, *app.net, w, h); },
     [](App& app, const KeyMsg& key) { return netKey(app, *app.net, key); },
     [](App& app) {
       if (!app.net->loaded && !app.net->loading) return loadNet(app, *app.net);
       return Cmd{};
     },
     [](App& app, int step) {
       netScreen& n = *app.net;
       const int total = static_cast<int>(n.focus == 1 ? n.wifi.size() : n.report.Ifaces.size());
       if (total == 0) return;
       int& cur = n.focus == 1 ? n.wifiCursor : n.ifCursor;
       cur = std::clamp(cur + step, 0, total - 1);
     },
     nullptr, true, false},
    {screenID::Services, "Services", "7", "services",
     "↵ status · l journal · s start · S stop · R restart · e enable · E disable · / search", nullptr,
     [](const App& app, int w, int h) { return servicesView(app, app.svc, w, h); },
     [](App& app, const KeyMsg& key) { return servicesKey(app, app.svc, key); },
     [](App& app) {
       if (!app.svc.loaded && !app.svc.loading) return servicesLoad(app, app.svc);
       return sampleNow(app);
     },
     [](App& app, int step) {
       if (!app.svc.detail.lines.empty()) app.svc.detail.scrollBy(step, boxRows(app));
     },
     [](const App& app) { return app.svc.search; }, false, true},
    {screenID::Tools, "Tools", "8", "tools", "↵ run · tab argument · esc stop · ctrl+s save · pgup/pgdn scroll · o host",
     nullptr, toolsView, toolsKey,
     [](App& app) {
       syncArg(app);
       return Cmd{};
     },
     [](App& app, int step) {
       if (!app.tools->out.lines.empty()) app.tools->out.scrollBy(step, boxRows(app));
     },
     [](const App& app) { return app.tools->searching || app.tools->focus == 1; }, true, false},
    {screenID::Templates, "Templates", "9", "templates", "↵ run · a add · e edit · d delete · / search", nullptr,
     [](const App& app, int w, int h) { return templatesView(app, app.tmpl, w, h); },
     [](App& app, const KeyMsg& key) { return templatesKey(app, app.tmpl, key); }, nullptr, nullptr,
     [](const App& app) { return app.tmpl.search; }, false, false},
    {screenID::Batch, "Batch", "0", "batch", "space select · ↵ run · / search · esc back", nullptr,
     [](const App& app, int w, int h) { return batchView(app, *app.batch, w, h); },
     [](App& app, const KeyMsg& key) { return batchKey(app, *app.batch, key); }, nullptr, [](App& app, int step) { app.batch->scroll = std::max(0, app.batch->scroll - step); },
     [](const App& app) { return app.batch->focus == 1; }, true, false},
    {screenID::History, "History", ",", "history", "↵ detail · / filter · e export csv · E export json · D clear",
     nullptr, [](const App& app, int w, int h) { return historyView(app, app.hist, w, h); },
     [](App& app, const KeyMsg& key) { return historyKey(app, app.hist, key); }, nullptr,
     [](App& app, int step) {
       if (app.hist.detail) app.hist.scroll = std::max(0, app.hist.scroll - step);
     },
     [](const App& app) { return app.hist.filter; }, false, false},
    {screenID::Settings, "Settings", ".", "settings", "↑↓ move · ←→ or ↵ change · esc back", nullptr,
     [](const App& app, int w, int h) { return settingsView(app, app.set, w, h); },
     [](App& app, const KeyMsg& key) { return settingsKey(app, app.set, key); }, nullptr, nullptr, nullptr, false,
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
  for (const screenRow& r : kScreens) {
    if (!out.empty()) out += ", ";
    out += r.name;
  }
  return out;
}

}  // namespace trel::tui
