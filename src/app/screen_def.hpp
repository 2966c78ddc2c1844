#pragma once
// A screen's definition: what the table of screens in root lists for it.
// Each screen writes its own in its folder; every hook takes the context
// alone and reaches the screen's state through it.

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "app/cmd.hpp"
#include "app/context.hpp"
#include "app/msg.hpp"
#include "app/screen_id.hpp"

namespace trel::tui {

class Context;

struct ScreenDef {
  ScreenID id = ScreenID::Dashboard;
  std::string_view title;  // the rail, the tab bar, the palette
  std::string_view jump;   // the key that shows it
  std::string_view name;   // the word the frame command takes
  std::string_view hint;   // the status line's key hint
  // Makes the screen's state, held by the context for the run; null: the
  // state is root's (the screens not yet in a folder of their own).
  std::shared_ptr<void> (*state)() = nullptr;
  // The screen drawn into w x h cells.
  std::string (*view)(const Context&, int w, int h) = nullptr;
  // A key the dialog and the global keys left; null: none. With keysFirst,
  // every key the dialog left, before the global ones.
  Cmd (*key)(Context&, const KeyMsg&) = nullptr;
  // The screen's own message, out of its envelope.
  Cmd (*update)(Context&, const ScreenMsg&) = nullptr;
  // What showing it starts (a load, a sample); null: nothing.
  Cmd (*enter)(Context&) = nullptr;
  // The mouse wheel by so many rows (negative: up); null: it does nothing.
  void (*wheel)(Context&, int step) = nullptr;
  // Whether keys are being typed into it, so letters are not jump keys.
  bool (*typing)(const Context&) = nullptr;
  // The hint when it depends on the screen's state; null: hint.
  std::string (*liveHint)(const Context&) = nullptr;
  // The monitored host changed: what the screen holds of the old one goes.
  Cmd (*hostChanged)(Context&) = nullptr;
  // An intent aimed at this screen (root shows the screen as the intent
  // says, then hands it over); null: the screen is asked nothing.
  Cmd (*asked)(Context&, const Intent&) = nullptr;
  // The settings were applied again (buffer sizes, theme).
  void (*settingsApplied)(Context&) = nullptr;
  // Every message has been handled and the store's document taken: what the
  // screen keeps of the document catches up.
  void (*dataTaken)(Context&) = nullptr;
  // The second's tick, whichever screen is shown.
  Cmd (*tick)(Context&) = nullptr;
  // Its key hook comes before the global keys, which get only what it
  // hands on (intent::GlobalKey): a command line that types q and the
  // digits, a ctrl+c that interrupts rather than quits.
  bool keysFirst = false;
  // Its own keys move its focus with tab: the global step would leave its
  // second pane out of reach.
  bool ownsTab = false;
  // The tick samples the monitored host while it is shown.
  bool samples = false;
};

// The body of a screen's envelope as that screen's variant; null when the
// envelope holds something else.
template <class Variant>
[[nodiscard]] const Variant* bodyOf(const ScreenMsg& m) {
  return std::any_cast<Variant>(&m.body);
}

// A screen's message of type T in a message; null when it holds another.
template <ScreenMessage T>
[[nodiscard]] const T* messageOf(const Msg& m) {
  const auto* env = std::get_if<ScreenMsg>(&m.v);
  if (env == nullptr || env->to != T::kScreen) return nullptr;
  const auto* body = bodyOf<typename T::Family>(*env);
  return body != nullptr ? std::get_if<T>(body) : nullptr;
}

// Hooks over a screen's own functions, which take its state: the state
// looked up by the screen's id, a message taken out of its envelope.
template <class State, ScreenID Id, std::string (*View)(const Context&, const State&, int, int)>
[[nodiscard]] std::string viewHook(const Context& c, int w, int h) {
  return View(c, c.stateOf<State>(Id), w, h);
}
template <class State, ScreenID Id, Cmd (*Key)(Context&, State&, const KeyMsg&)>
[[nodiscard]] Cmd keyHook(Context& c, const KeyMsg& key) {
  return Key(c, c.stateOf<State>(Id), key);
}
template <class State, class Variant, ScreenID Id, Cmd (*Update)(Context&, State&, const Variant&)>
[[nodiscard]] Cmd updateHook(Context& c, const ScreenMsg& m) {
  const Variant* msg = bodyOf<Variant>(m);
  return msg != nullptr ? Update(c, c.stateOf<State>(Id), *msg) : Cmd{};
}

// Any other hook over a screen's own function Fn, which takes the context
// (const or not) and its state before the hook's own arguments, or over a
// member function of its state, which takes the hook's arguments alone: the
// state looked up by the screen's id (enter, wheel, host changed, asked,
// document taken …).
template <class State, ScreenID Id, auto Fn, class Sig = decltype(Fn)>
struct StateHook;
template <class State, ScreenID Id, auto Fn, class R, class C, class S, class... A>
struct StateHook<State, Id, Fn, R (*)(C&, S&, A...)> {
  static R call(Context& c, A... a) { return Fn(c, c.stateOf<State>(Id), std::forward<A>(a)...); }
};
template <class State, ScreenID Id, auto Fn, class R, class S, class... A>
struct StateHook<State, Id, Fn, R (S::*)(A...)> {
  static R call(Context& c, A... a) { return (c.stateOf<State>(Id).*Fn)(std::forward<A>(a)...); }
};
template <class State, ScreenID Id, auto Fn>
inline constexpr auto stateHook = &StateHook<State, Id, Fn>::call;

// A yes or no of the screen's state as a hook (typing: the query is being
// typed): a flag member of the state, or a function of it.
template <class State, ScreenID Id, auto Flag>
[[nodiscard]] bool flagHook(const Context& c) {
  return std::invoke(Flag, c.stateOf<State>(Id));
}

// A hint that does not follow the screen's state: Make's text (the hints of
// the screen's key table), made once.
template <std::string (*Make)()>
[[nodiscard]] std::string fixedHint(const Context&) {
  static const std::string hint = Make();
  return hint;
}

// A state maker for a definition.
template <class State>
[[nodiscard]] std::shared_ptr<void> makeState() {
  return std::make_shared<State>();
}

}  // namespace trel::tui
