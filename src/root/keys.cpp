// Who gets a key: the open dialog, a screen whose keys come first (the
// session screens), the global keys, the jump keys, then the current
// screen's own handler. The mouse counts only its wheel.

#include <algorithm>
#include <array>
#include <string_view>

#include "style/colormode.hpp"
#include "style/profile.hpp"
#include "root/app.hpp"
#include "root/layout.hpp"
#include "root/screens.hpp"
#include "app/follow_ups.hpp"
#include "app/key_table.hpp"
#include "app/modal.hpp"
#include "ui/dialog.hpp"
#include "ui/gallery.hpp"

namespace trel::tui {

namespace {

constexpr int kWheelStep = 3;

Cmd dialogKey(App& app, const KeyMsg& key) {
  // The dialog stays alive while its own update runs, even when a callback
  // replaces it with a new one.
  Context& c = app.context();
  DialogPtr open = c.dialog();
  if (open->holdUntilShown) return {};
  Dialog::Outcome out = open->key(c, key);
  if (c.dialog() == open && out.closed) c.closeDialog();
  return std::move(out.cmd);
}

// The screen so many places on in the rail's order, entered.
Cmd stepScreen(App& app, int by) {
  setScreen(app, screenAt(index(app.screen) + by));
  return onScreenEnter(app);
}

// A key every screen leaves to root: its names, its action and the hint it
// shows where one is shown.
struct GlobalKey {
  std::string_view key;
  std::string_view alt{};  // a second name for the same action
  Cmd (*act)(App&) = nullptr;
  // Left to the screen while keys are typed into it (letters, "?").
  bool unlessTyping = false;
  // Left to a screen whose own keys move its focus with tab.
  bool unlessOwnsTab = false;
  std::string_view hint{};  // on the rail; empty: none
};

// The global keys; after them, while nothing is typed, the jump keys.
constexpr std::array<GlobalKey, 7> kGlobalKeys{{
    {.key = "tab", .act = [](App& app) { return stepScreen(app, 1); }, .unlessOwnsTab = true},
    {.key = "shift+tab", .act = [](App& app) { return stepScreen(app, kScreenCount - 1); }},
    {.key = "ctrl+p",
     .act =
         [](App& app) {
           openPalette(app);
           return Cmd{};
         },
     .hint = "ctrl+p palette"},
    {.key = "ctrl+q", .alt = "ctrl+c", .act = [](App&) { return Cmd::Quit(); }},
    {.key = "ctrl+g", .act = &cycleTheme},
    {.key = "?",
     .act =
         [](App& app) {
           openHelp(app);
           return Cmd{};
         },
     .unlessTyping = true},
    {.key = "q", .act = [](App&) { return Cmd::Quit(); }, .unlessTyping = true},
}};

}  // namespace

const std::string& globalHints() {
  static const std::string hint = hintsOf(kGlobalKeys);
  return hint;
}

bool textFocus(const App& app) {
  const ScreenDef& row = rowOf(app.screen);
  return row.typing != nullptr && row.typing(app.context());
}

void setScreen(App& app, ScreenID s) { app.screen = s; }

void frameShown(App& app) {
  if (const DialogPtr& open = app.context().dialog()) open->holdUntilShown = false;
}

Cmd handleKey(App& app, const KeyMsg& key) {
  if (app.context().dialog()) return dialogKey(app, key);
  const ScreenDef& first = rowOf(app.screen);
  if (first.keysFirst && first.key != nullptr) return first.key(app.context(), key);
  return globalKey(app, key);
}

Cmd globalKey(App& app, const KeyMsg& key) {
  const ScreenDef& row = rowOf(app.screen);
  const GlobalKey* g = keyRow(kGlobalKeys, key.name);
  if (g != nullptr && !(g->unlessOwnsTab && row.ownsTab) && !(g->unlessTyping && textFocus(app))) return g->act(app);
  if (!textFocus(app)) {
    const auto jump =
        std::find_if(kScreens.begin(), kScreens.end(), [&](const ScreenDef& d) { return key.name == d.jump; });
    if (jump != kScreens.end()) {
      setScreen(app, jump->id);
      return onScreenEnter(app);
    }
  }
  return row.key != nullptr && !row.keysFirst ? row.key(app.context(), key) : Cmd{};
}

Cmd onScreenEnter(App& app) {
  const ScreenDef& row = rowOf(app.screen);
  return row.enter != nullptr ? row.enter(app.context()) : Cmd{};
}

void handleMouse(App& app, const MouseMsg& m) {
  int step = 0;
  if (m.button == MouseMsg::Button::WheelUp) step = -kWheelStep;
  if (m.button == MouseMsg::Button::WheelDown) step = kWheelStep;
  if (step == 0 || m.action != MouseMsg::Action::Press) return;
  const ScreenDef& row = rowOf(app.screen);
  if (row.wheel != nullptr) row.wheel(app.context(), step);
}

Cmd cycleTheme(App& app) {
  return saveTheme(app.context(), [](config::Settings& s) {
    s.Theme = ui::NextPalette(s.Theme);
    return s.Theme;
  });
}

Cmd openThemeGallery(App& app) {
  refreshData(app);
  const std::string saved = app.context().settings().Theme;
  auto gallery = std::make_shared<Dialog>(ui::newThemeGallery(saved));
  gallery->onMove = [](Context& c, const std::string& name) { (void)c.ask(intent::PreviewTheme{name}); };
  gallery->onPick = [](Context& c, const std::string& name) -> Cmd {
    return saveTheme(c, [name](config::Settings& s) {
      s.Theme = name;
      return name;
    });
  };
  gallery->onCancel = [saved](Context& c) { (void)c.ask(intent::PreviewTheme{saved}); };
  app.context().openDialog(std::move(gallery));
  return {};
}

Cmd ensureColour(App& app, std::string text) {
  if (style::ColorProfile() != style::Profile::kAscii) {
    app.context().setToast(text, ToastKind::OK);
    return {};
  }
  const std::string word = style::consoleCapped() ? "16" : "always";
  auto edit = [word](config::Settings& s) {
    s.Color = word;
    return word;
  };
  auto then = [text](Context& c, const std::string& chosen, const OptErr& err) -> Cmd {
    std::string shown = text;
    if (!err) {
      style::SetColorMode(chosen);
      shown += " · colour was off, switched to " + style::ColourSummary();
    }
    c.setToast(shown, ToastKind::OK);
    return {};
  };
  return saveSettings(app.context(), std::move(edit), std::move(then));
}

}  // namespace trel::tui
