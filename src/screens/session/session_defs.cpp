// The Terminal and Shell definitions' hooks: each reaches its own screen
// through the state its definition made.

#include <algorithm>
#include <string>

#include "base/overloaded.hpp"
#include "app/context.hpp"
#include "screens/session/session.hpp"

namespace trel::screens::session {

namespace intent = tui::intent;

// Hooks of the Terminal and Shell definitions, each reaching its screen through the State its
// definition made, found with the context's stateIf. screenOf returns null both when the context
// made no state for the id and when that state holds no screen yet, and every hook checks for that
// first. Keys go to the screen's own table and fall through to a GlobalKey intent. The Shell
// definition ignores ConnectDevice and the Terminal definition ignores OpenShell, while
// InsertCommands reaches either. The templates are instantiated explicitly at the end of the file
// because the header's definitions take their addresses.
SessionScreen* screenOf(Context& c, ScreenID id) {
  State* st = c.stateIf<State>(id);
  return st != nullptr ? st->screen.get() : nullptr;
}

const SessionScreen* screenOf(const Context& c, ScreenID id) {
  const State* st = c.stateIf<State>(id);
  return st != nullptr ? st->screen.get() : nullptr;
}

template <ScreenID id>
std::string defView(const Context& c, int w, int h) {
  if constexpr (id == ScreenID::Shell) return shellView(c, screenOf(c, id), w, h);
  return terminalView(c, screenOf(c, id), w, h);
}

Cmd slotKey(Context& c, State& st, const KeyMsg& key) {
  if (st.screen) {
    if (std::optional<Cmd> used = sessionKey(c, *st.screen, key)) return std::move(*used);
  }
  // Reached with no screen yet, or when sessionKey returns no command for the key.
  return c.ask(intent::GlobalKey{key});
}

void slotWheel(Context&, State& st, int step) {
  // The step's sign is flipped before scrollBy, whose scroll counts lines back from the newest.
  if (st.screen) scrollBy(*st.screen, -step);
}

bool typing(const State& st) { return st.screen && st.screen->searching; }

template <ScreenID id>
Cmd defAsked(Context& c, const tui::Intent& what) {
  State* st = c.stateIf<State>(id);
  // No state was made for this id, so there is no screen to create or reach.
  if (st == nullptr) return {};
  return std::visit(base::Overloaded{
                        [&]([[maybe_unused]] const intent::ConnectDevice& i) {
                          if constexpr (id == ScreenID::Terminal) return connectSession(c, st->screen, i.dev);
                          return Cmd{};
                        },
                        [&](const intent::OpenShell&) {
                          if constexpr (id == ScreenID::Shell) return openShellSession(c, st->screen);
                          return Cmd{};
                        },
                        [&](const intent::InsertCommands& i) { return insertCommands(c, st->screen.get(), i.commands); },
                        [](const auto&) { return Cmd{}; },
                    },
                    what);
}

void slotSettingsApplied(Context& c, State& st) {
  // Keeps the ring at one line or more, the same floor newSessionScreen and the openers apply.
  if (st.screen) resizeSession(*st.screen, std::max(1, c.settings().BufferLines));
}

std::string terminalHint(const Context& c) {
  const SessionScreen* s = screenOf(c, ScreenID::Terminal);
  return s != nullptr ? sessionHint(*s, c.drawnSteady()) : std::string();
}

Cmd shellEnter(Context& c) {
  const SessionScreen* s = screenOf(c, ScreenID::Shell);
  // Asks to open only when nothing is attached; openShellSession also refuses while an open is
  // still pending.
  if (s == nullptr || s->attached == 0) return c.ask(intent::OpenShell{});
  return {};
}

// The local shell shows its prompt by itself: only the Terminal screen wakes.
Cmd terminalTick(Context& c) {
  SessionScreen* s = screenOf(c, ScreenID::Terminal);
  return s != nullptr ? wakeIfQuiet(c, *s) : Cmd{};
}

template std::string defView<ScreenID::Terminal>(const Context&, int, int);
template std::string defView<ScreenID::Shell>(const Context&, int, int);
template Cmd defAsked<ScreenID::Terminal>(Context&, const tui::Intent&);
template Cmd defAsked<ScreenID::Shell>(Context&, const tui::Intent&);

}  // namespace trel::screens::session
