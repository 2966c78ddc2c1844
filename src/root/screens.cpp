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

}  // namespace

constexpr std::array<ScreenDef, kScreenCount> kScreens = {
    screens::dashboard::kDef, screens::devices::kDef,  kTerminal, kShell, screens::system::kDef,
    screens::network::kDef,   screens::services::kDef, screens::tools::kDef, screens::templates::kDef,
    screens::batch::kDef,     screens::history::kDef,  screens::settings::kDef,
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
