/*
 * Draws one screen to a string without a terminal. Frame builds an App over the given store or, in
 * demo mode, over a temporary store that it removes on every return. It fills the snapshot with
 * sample data or with two live samples, then resolves the screen name. prepare then seeds the
 * state the chosen screen needs before View draws it.
 */
#include "headless/frame.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "base/quote.hpp"
#include "base/text.hpp"
#include "style/glyphs.hpp"
#include "sysinfo/netreport.hpp"
#include "root/app.hpp"
#include "headless/demo.hpp"
#include "app/streams.hpp"
#include "ui/theme.hpp"

namespace trel::tui {

namespace {

// The gap between the two samples that liveSnapshot takes.
constexpr auto kLiveGap = std::chrono::milliseconds(150);
// The limit on the live network report when the demo flag is off.
constexpr auto kNetTimeout = std::chrono::seconds(15);

// For example, "  Network " becomes "network".
std::string lowerTrim(std::string_view s) {
  std::string out(base::TrimSpace(s));
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Terminal, Shell, Services and Tools always get sample content, even with the demo flag off. Only
// Network reads this machine when demo is off.
void prepare(App& app, const FrameRequest& req) {
  switch (app.screen) {
    case ScreenID::Terminal:
      app.session = demoSession(app, demoSwitch());
      (void)appendLines(app, *app.session, demoLines(220));
      return;
    case ScreenID::Shell: {
      app.shell = demoSession(app, localDevice());
      app.shell->local = true;
      // The banner is ten columns narrower than the frame.
      app.shell->banner = bannerRows(app, app.w - 10);
      // The shell is attached to an empty stream before its lines are appended.
      attach(*app.shell, Stream{}, app.context().now(), app.context().steadyNow());
      (void)appendLines(app, *app.shell, demoShellLines());
      return;
    }
    case ScreenID::Network:
      if (req.demo) {
        seedDemo(*app.network);
      } else {
        acceptReport(*app.network, sysinfo::Networking(sysinfo::Target{"local", std::nullopt}, kNetTimeout), {});
      }
      return;
    case ScreenID::Services:
      seedDemo(app.services);
      return;
    case ScreenID::Tools:
      seedDemo(*app.tools);
      return;
    default: return;
  }
}

}  // namespace

std::shared_ptr<const sysinfo::Snapshot> liveSnapshot(App& app) {
  const sysinfo::Target target = monitorTarget(app);
  std::shared_ptr<const sysinfo::Snapshot> first = app.sampler->Sample(target);
  std::this_thread::sleep_for(kLiveGap);
  std::shared_ptr<const sysinfo::Snapshot> second = app.sampler->Sample(target);
  // Falls back to the first sample when the second is null.
  return second ? second : first;
}

base::Result<std::string> Frame(config::Store& given, const FrameRequest& req) {
  const int width = req.width < 1 ? 120 : req.width;
  const int height = req.height < 1 ? 40 : req.height;
  if (!req.icons.empty()) style::ForceGlyphs(req.icons);

  DemoStore demo;
  config::Store* store = &given;
  if (req.demo) {
    demo = demoStore();
    // If demoStore failed, the given store stays in use and its error is not reported.
    if (demo.store) store = demo.store.get();
  }
  // The demonstration directory goes whatever happens below.
  struct Cleanup {
    std::function<void()> fn;
    ~Cleanup() {
      if (fn) fn();
    }
  } cleanup{demo.cleanup};

  // app is declared after cleanup, so it is destroyed first, before the directory goes.
  std::unique_ptr<App> app = newApp(*store);
  if (!req.theme.empty()) app->th = ui::newTheme(req.theme);
  app->w = width;
  app->h = height;
  app->ready = true;
  if (req.demo) {
    app->env = demoEnvironment();
    app->snap = demoSnapshot("local");
    seedHistory(*app, "local");
  } else {
    app->snap = liveSnapshot(*app);
    app->series = app->sampler->History(app->snap->Target);
  }

  std::string name = lowerTrim(req.screen);
  if (name.empty()) name = "dashboard";
  auto it = std::find_if(kScreens.begin(), kScreens.end(), [&](const ScreenDef& r) { return r.name == name; });
  if (it == kScreens.end()) {
    // The error quotes the name as it was given, not the lowercased form.
    return base::Errorf("unknown screen {} (try: {})", base::Quote(req.screen), screenNameList());
  }
  app->screen = it->id;
  prepare(*app, req);
  return app->View();
}

}  // namespace trel::tui
