#pragma once
// The Services screen: the monitored host's systemd units. Its state, its
// messages, its keys and its definition are all here.

#include <string>
#include <variant>
#include <vector>

#include "sysinfo/services.hpp"
#include "ui/textview.hpp"
#include "app/cmd.hpp"
#include "app/msg.hpp"
#include "app/screen_def.hpp"

namespace trel::ui {
class Theme;
}  // namespace trel::ui

namespace trel::tui {
class Context;
}  // namespace trel::tui

namespace trel::screens::services {

using tui::Cmd;
using tui::Context;
using tui::OptErr;

inline constexpr tui::ScreenID kID = tui::ScreenID::Services;

struct ListMsg;
struct TextMsg;
struct ActionMsg;
// The screen's own messages.
using Msg = std::variant<ListMsg, TextMsg, ActionMsg>;

// The loaders' answers name the host they were read from (and a unit text
// the request it answers), so a late answer for another host or an older
// request is dropped.
struct ListMsg {
  using Family = Msg;
  static constexpr tui::ScreenID kScreen = kID;
  std::string target;
  std::vector<sysinfo::Service> list;
  OptErr err;
};

struct TextMsg {
  using Family = Msg;
  static constexpr tui::ScreenID kScreen = kID;
  std::string target;
  int seq = 0;
  std::string title;
  std::string text;
  OptErr err;
};

// A unit action's outcome.
struct ActionMsg {
  using Family = Msg;
  static constexpr tui::ScreenID kScreen = kID;
  std::string text;
  OptErr err;
};

struct State {
  int cursor = 0;
  std::string query;
  bool search = false;  // the query is being typed
  std::vector<sysinfo::Service> list;
  bool loaded = false;
  bool loading = false;
  std::string err;
  std::string title;   // the detail's title, empty when no detail was asked for
  std::string busy;    // the running request, empty when none
  ui::TextView detail;  // the status or journal text of a unit
  // A forced reload asked for while a load ran: started when that one ends.
  bool reloadPending = false;
  // The latest status or journal request; older answers are dropped.
  int textSeq = 0;
};

[[nodiscard]] std::string servicesView(const Context& c, const State& s, int w, int h);
[[nodiscard]] Cmd servicesKey(Context& c, State& s, const tui::KeyMsg& key);
// One exhaustive visit over the screen's messages.
[[nodiscard]] Cmd update(Context& c, State& s, const Msg& m);
// Loads the unit list of the monitored host, unless it is loaded or a load
// runs.
[[nodiscard]] Cmd servicesLoad(const Context& c, State& s);
// Loads the list again, also when it is loaded; while a load runs, once that
// one ends.
[[nodiscard]] Cmd servicesReload(const Context& c, State& s);
// A unit's status (kind other than "logs") or journal tail, read on a worker.
[[nodiscard]] Cmd loadServiceText(const Context& c, State& s, const std::string& kind, const std::string& unit);
[[nodiscard]] std::vector<sysinfo::Service> filtered(const State& s);
// The state cell of a row.
[[nodiscard]] std::string serviceBadge(const ui::Theme& th, const sysinfo::Service& svc);

// The answers of the loaders and the actions.
[[nodiscard]] Cmd acceptServices(const Context& c, State& s, const ListMsg& m);
void acceptServiceText(const Context& c, State& s, const TextMsg& m);
[[nodiscard]] Cmd acceptServiceAction(Context& c, State& s, const ActionMsg& m);
// The monitored host changed: the host-bound lists go and are read again.
[[nodiscard]] Cmd servicesHostChanged(const Context& c, State& s);

// The definition's hooks.
// Showing it loads the list unless it is loaded or a load runs, and else
// samples the host.
[[nodiscard]] Cmd servicesEnter(Context& c, State& s);
// The wheel scrolls the detail pane.
void servicesWheel(Context& c, State& s, int step);
// The status line's hint, made from the key table.
[[nodiscard]] std::string keyHint();
// ReloadServices: the list read again.
[[nodiscard]] Cmd servicesAsked(Context& c, State& s, const tui::Intent& what);

inline constexpr tui::ScreenDef kDef{
    .id = kID,
    .title = "Services",
    .jump = "7",
    .name = "services",
    .hint = "",
    .state = &tui::makeState<State>,
    .view = &tui::viewHook<State, kID, &servicesView>,
    .key = &tui::keyHook<State, kID, &servicesKey>,
    .update = &tui::updateHook<State, Msg, kID, &update>,
    .enter = tui::stateHook<State, kID, &servicesEnter>,
    .wheel = tui::stateHook<State, kID, &servicesWheel>,
    .typing = &tui::flagHook<State, kID, &State::search>,
    .liveHint = &tui::fixedHint<&keyHint>,
    .hostChanged = tui::stateHook<State, kID, &servicesHostChanged>,
    .asked = tui::stateHook<State, kID, &servicesAsked>,
    .samples = true,
};

}  // namespace trel::screens::services

// The names the interface's tests and the demonstration know the screen by.
namespace trel::tui {
using ServicesScreen = screens::services::State;
using ServicesMsg = screens::services::ListMsg;
using ServiceTextMsg = screens::services::TextMsg;
using ServiceActionMsg = screens::services::ActionMsg;
using screens::services::serviceBadge;
}  // namespace trel::tui
