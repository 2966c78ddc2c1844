#pragma once
// The Devices screen: the inventory, the device form (which the Dashboard
// opens by asking for it) and the connection test. Its state, its messages,
// its keys and its definition are all here.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "config/types.hpp"
#include "app/cmd.hpp"
#include "app/forms.hpp"
#include "app/lists.hpp"
#include "app/msg.hpp"
#include "app/screen_def.hpp"

namespace trel::tui {
class Context;
}  // namespace trel::tui

namespace trel::screens::devices {

using tui::Cmd;
using tui::Context;
using tui::OptErr;

inline constexpr tui::ScreenID kID = tui::ScreenID::Devices;

struct TestMsg;
// The screen's own messages.
using Msg = std::variant<TestMsg>;

// A connection test's outcome, toasted.
struct TestMsg {
  using Family = Msg;
  static constexpr tui::ScreenID kScreen = kID;
  std::string name;
  std::string text;
  OptErr err;
};

struct State : tui::ListState {};

// The device form's values, one member per field, as typed.
struct Form {
  std::string Name, Host, Port, Protocol, Type, User, Secret, KeyPath, Category;
};
// The form's fields bound to their members, filled from v.
[[nodiscard]] std::vector<tui::Bound<Form>> deviceForm(const Form& v);

[[nodiscard]] std::string devicesView(const Context& c, const State& s, int w, int h);
[[nodiscard]] Cmd devicesKey(Context& c, State& s, const tui::KeyMsg& key);
// One exhaustive visit over the screen's messages.
[[nodiscard]] Cmd update(Context& c, State& s, const Msg& m);

// The devices the screen shows, in stored order.
[[nodiscard]] std::vector<config::Device> filtered(const Context& c, const State& s);
// The positions in all of the devices a query keeps (every one for a query
// of blanks): name, host, user, category, protocol and type, ignoring case.
[[nodiscard]] std::vector<size_t> deviceMatches(const std::vector<config::Device>& all, const std::string& query);
// Opens the device form as the open dialog; none means a new device.
void openForm(Context& c, std::optional<config::Device> dev);
// The newest history entry recorded for the device (name ignoring case).
[[nodiscard]] const config::HistoryEntry* lastRun(const Context& c, std::string_view name);
// The device form's submit step on its values in the form's field order:
// the device to save, or the message the form shows. dev is the device the
// form was opened for.
[[nodiscard]] base::Result<config::Device> deviceFromForm(const std::vector<std::string>& vals,
                                                          const std::optional<config::Device>& dev);

// The definition's hooks.
// The hints of the list's keys.
[[nodiscard]] std::string keyHint();
// AddDevice: the form for a new device.
[[nodiscard]] Cmd defAsked(Context& c, const tui::Intent& what);

inline constexpr tui::ScreenDef kDef{
    .id = kID,
    .title = "Devices",
    .jump = "2",
    .name = "devices",
    .hint = "",
    .state = &tui::makeState<State>,
    .view = &tui::viewHook<State, kID, &devicesView>,
    .key = &tui::keyHook<State, kID, &devicesKey>,
    .update = &tui::updateHook<State, Msg, kID, &update>,
    .typing = &tui::flagHook<State, kID, &State::search>,
    .liveHint = &tui::fixedHint<&keyHint>,
    .asked = &defAsked,
};

}  // namespace trel::screens::devices

// The names the interface's tests and the demonstration know the screen by.
namespace trel::tui {
using DevicesScreen = screens::devices::State;
using TestResultMsg = screens::devices::TestMsg;
using screens::devices::deviceFromForm;
using screens::devices::deviceMatches;
using screens::devices::filtered;
using screens::devices::lastRun;
}  // namespace trel::tui
