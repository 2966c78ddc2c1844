// Who gets a key: the open dialog, the session screens, the global keys, the
// jump keys, then the current screen's own handler. The mouse counts only
// its wheel.

#include <algorithm>
#include <array>

#include "style/colormode.hpp"
#include "style/profile.hpp"
#include "root/app.hpp"
#include "root/layout.hpp"
#include "app/modal.hpp"
#include "ui/dialog.hpp"
#include "ui/gallery.hpp"
#include "app/kit.hpp"

namespace trel::tui {

namespace {

using KeyHandler = Cmd (*)(App&, const KeyMsg&);

Cmd noKeys(App&, const KeyMsg&) { return {}; }

// The screens' own key handlers in screen order; the session screens take
// their keys before the global ones and have nothing here.
constexpr std::array<KeyHandler, kScreenCount> kKeyHandlers = {
    dashboardKey,
    [](App& app, const KeyMsg& key) { return devicesKey(app, app.devs, key); },
    noKeys,
    noKeys,
    systemKey,
    netKey,
    servicesKey,
    toolsKey,
    [](App& app, const KeyMsg& key) { return templatesKey(app, app.tmpl, key); },
    batchKey,
    historyKey,
    [](App& app, const KeyMsg& key) { return settingsKey(app, app.set, key); },
};

// Screens whose own keys move their focus with tab: the global step would
// leave their second pane out of reach.
bool tabIsTheScreens(screenID s) {
  return s == screenID::Batch || s == screenID::Network || s == screenID::Tools;
}

constexpr int kWheelStep = 3;

Cmd dialogKey(App& app, const KeyMsg& key) {
  // The dialog stays alive while its own update runs, even when a callback
  // replaces it with a new one.
  DialogPtr open = app.modal;
  if (open->holdUntilShown) return {};
  Dialog::Outcome out = open->key(app, key);
  if (app.modal == open && out.closed) app.modal.reset();
  return std::move(out.cmd);
}

}  // namespace

bool textFocus(const App& app) {
  switch (app.screen) {
    case screenID::Devices: return app.devs.search;
    case screenID::Terminal: return app.sess && app.sess->searching;
    case screenID::Shell: return app.shell && app.shell->searching;
    case screenID::Services: return app.svc.search;
    case screenID::Tools: return app.tools->searching || app.tools->focus == 1;
    case screenID::Templates: return app.tmpl.search;
    case screenID::Batch: return app.batch->focus == 1;
    case screenID::History: return app.hist.filter;
    default: return false;
  }
}

void setScreen(App& app, screenID s) { app.screen = s; }

void frameShown(App& app) {
  if (app.modal) app.modal->holdUntilShown = false;
}

Cmd handleKey(App& app, const KeyMsg& key) {
  if (app.modal) return dialogKey(app, key);
  if (app.screen == screenID::Terminal && app.sess) {
    auto [cmd, used] = sessionKey(app, *app.sess, key);
    if (used) return std::move(cmd);
  }
  if (app.screen == screenID::Shell && app.shell) {
    if (key.name == "ctrl+x") return handOverTerminal(app);
    auto [cmd, used] = sessionKey(app, *app.shell, key);
    if (used) return std::move(cmd);
  }
  const std::string& k = key.name;
  if (k == "tab" && !tabIsTheScreens(app.screen)) {
    setScreen(app, screenAt(index(app.screen) + 1));
    return onScreenEnter(app);
  }
  if (k == "shift+tab") {
    setScreen(app, screenAt(index(app.screen) + kScreenCount - 1));
    return onScreenEnter(app);
  }
  if (k == "ctrl+p") {
    openPalette(app);
    return {};
  }
  if (k == "ctrl+q" || k == "ctrl+c") return Cmd::Quit();
  if (k == "ctrl+g") return cycleTheme(app);
  if (!textFocus(app)) {
    if (k == "?") {
      openHelp(app);
      return {};
    }
    if (k == "q") return Cmd::Quit();
    for (int i = 0; i < kScreenCount; ++i) {
      if (k == screenKeys[static_cast<size_t>(i)]) {
        setScreen(app, screenAt(i));
        return onScreenEnter(app);
      }
    }
  }
  return kKeyHandlers[static_cast<size_t>(index(app.screen))](app, key);
}

Cmd onScreenEnter(App& app) {
  switch (app.screen) {
    case screenID::Shell:
      if (!app.shell || app.shell->attached == 0) return openShell(app);
      return {};
    case screenID::System: return Cmd::Batch({sampleNow(app), systemScheduleRefresh(app)});
    case screenID::Network:
      if (!app.net->loaded && !app.net->loading) return loadNet(app);
      return {};
    case screenID::Services:
      if (!app.svc.loaded && !app.svc.loading) return servicesLoad(app);
      return sampleNow(app);
    case screenID::Dashboard: return sampleNow(app);
    case screenID::Tools: syncArg(app); return {};
    default: return {};
  }
}

void handleMouse(App& app, const MouseMsg& m) {
  int step = 0;
  if (m.button == MouseMsg::Button::WheelUp) step = -kWheelStep;
  if (m.button == MouseMsg::Button::WheelDown) step = kWheelStep;
  if (step == 0 || m.action != MouseMsg::Action::Press) return;
  switch (app.screen) {
    case screenID::Terminal:
    case screenID::Shell: {
      sessionScreen* s = app.screen == screenID::Terminal ? app.sess.get() : app.shell.get();
      if (s == nullptr) return;
      const int held = sessionLines(*s);
      if (held == 0) return;
      s->scroll = std::clamp(s->scroll - step, 0, held);  // wheel up goes back in time
      return;
    }
    case screenID::Network: {
      netScreen& n = *app.net;
      const int total = static_cast<int>(n.focus == 1 ? n.wifi.size() : n.report.Ifaces.size());
      if (total == 0) return;
      int& cur = n.focus == 1 ? n.wifiCursor : n.ifCursor;
      cur = std::clamp(cur + step, 0, total - 1);
      return;
    }
    case screenID::Services:
      if (!app.svc.detail.lines.empty()) app.svc.detail.scrollBy(step, boxRows(app));
      return;
    case screenID::Tools:
      if (!app.tools->out.lines.empty()) app.tools->out.scrollBy(step, boxRows(app));
      return;
    case screenID::Batch: app.batch->scroll = std::max(0, app.batch->scroll - step); return;
    case screenID::History:
      if (app.hist.detail) app.hist.scroll = std::max(0, app.hist.scroll - step);
      return;
    default: return;
  }
}

Cmd cycleTheme(App& app) {
  auto edit = [](config::Settings& s) {
    s.Theme = NextPalette(s.Theme);
    return s.Theme;
  };
  auto then = [](Context& c, const std::string& name, const OptErr& err) -> Cmd {
    App& a = appOf(c);
    if (err) {
      a.setToast(err->text(), toastKind::Err);
      return {};
    }
    applySettings(a);
    return ensureColour(a, "theme " + name + " · " + std::string(themeDescription(name)));
  };
  return saveSettings(app, std::move(edit), std::move(then));
}

Cmd openThemeGallery(App& app) {
  const std::string saved = app.store.GetSettings().Theme;
  auto gallery = std::make_shared<Dialog>(newThemeGallery(saved));
  gallery->onMove = [](Context& c, const std::string& name) { appOf(c).th = newTheme(name); };
  gallery->onPick = [](Context& c, const std::string& name) -> Cmd {
    auto edit = [name](config::Settings& s) {
      s.Theme = name;
      return name;
    };
    auto then = [](Context& at, const std::string& chosen, const OptErr& err) -> Cmd {
      App& m = appOf(at);
      if (err) {
        m.setToast(err->text(), toastKind::Err);
        return {};
      }
      applySettings(m);
      return ensureColour(m, "theme " + chosen + " · " + std::string(themeDescription(chosen)));
    };
    return saveSettings(c, std::move(edit), std::move(then));
  };
  gallery->onCancel = [saved](Context& c) { appOf(c).th = newTheme(saved); };
  app.modal = std::move(gallery);
  return {};
}

Cmd ensureColour(App& app, std::string text) {
  if (style::ColorProfile() != style::Profile::kAscii) {
    app.setToast(text, toastKind::OK);
    return {};
  }
  const std::string word = style::consoleCapped() ? "16" : "always";
  auto edit = [word](config::Settings& s) {
    s.Color = word;
    return word;
  };
  auto then = [text](Context& c, const std::string& chosen, const OptErr& err) -> Cmd {
    App& a = appOf(c);
    std::string shown = text;
    if (!err) {
      style::SetColorMode(chosen);
      shown += " · colour was off, switched to " + style::ColourSummary();
    }
    a.setToast(shown, toastKind::OK);
    return {};
  };
  return saveSettings(app, std::move(edit), std::move(then));
}

}  // namespace trel::tui
