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
