#pragma once
// The Tools screen: diagnostic tools streaming their output. Its state, its
// messages, its keys and its definition are all here.

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/time.hpp"
#include "sysinfo/exec.hpp"
#include "sysinfo/tools.hpp"
#include "ui/editor.hpp"
#include "ui/textview.hpp"
#include "app/cmd.hpp"
#include "app/msg.hpp"
#include "app/screen_def.hpp"

namespace trel::tui {
class Context;
}  // namespace trel::tui

namespace trel::screens::tools {

using tui::Cmd;
using tui::Context;
using tui::OptErr;

inline constexpr tui::ScreenID kID = tui::ScreenID::Tools;

struct StartedMsg;
struct LineMsg;
struct DoneMsg;
// The screen's own messages. Each names the run it belongs to, so the
// messages of a run stopped or replaced since are dropped.
using Msg = std::variant<StartedMsg, LineMsg, DoneMsg>;

struct StartedMsg {
  using Family = Msg;
  static constexpr tui::ScreenID kScreen = kID;
  int run = 0;
  // Taken by the handler, so that where its last reference goes (its end
  // joins the stream's worker) is the handler's choice, not the loop's
  // dropping the message.
  mutable std::shared_ptr<sysinfo::Stream> st;
  std::string command;
  OptErr err;
};

// The lines a run's pump found waiting, in order.
struct LineMsg {
  using Family = Msg;
  static constexpr tui::ScreenID kScreen = kID;
  int run = 0;
  std::vector<std::string> lines;
};

struct DoneMsg {
  using Family = Msg;
  static constexpr tui::ScreenID kScreen = kID;
  int run = 0;
  OptErr err;
};

struct State {
  int cursor = 0;
  int focus = 0;   // 0 the list has the keys, 1 the argument field is being edited
  ui::Input arg;   // the argument field
  std::string query;
  bool searching = false;  // the filter is being typed
  bool running = false;
  std::string command;  // the shell command of the current or last run
  base::Clock::time_point started;
  std::string lastErr;
  std::string toolID = "ping";
  std::string lastDefault;
  std::shared_ptr<sysinfo::Stream> stream;
  ui::TextView out;  // the output of all runs since the last clear; follows its newest line
  // The current run; the messages of a run started or stopped before it
  // carry an older number and are dropped.
  int run = 0;

  State() {
    arg.placeholder = "value";
    out.follow = true;
  }
};

[[nodiscard]] std::string toolsView(const Context& c, const State& s, int w, int h);
[[nodiscard]] Cmd toolsKey(Context& c, State& s, const tui::KeyMsg& key);
// One exhaustive visit over the screen's messages.
[[nodiscard]] Cmd update(Context& c, State& s, const Msg& m);
// The argument brought in line with the selected tool and the monitored host.
void syncArg(const Context& c, State& s);
[[nodiscard]] std::vector<sysinfo::Tool> filtered(const State& s);
[[nodiscard]] sysinfo::Tool selected(const State& s);
// Starts the selected tool with the argument on the monitored host.
[[nodiscard]] Cmd start(const Context& c, State& s);
// The pump of a run's stream: the lines waiting (at most kPumpBatch), or
// the run's end once the stream has no more.
[[nodiscard]] Cmd waitToolLine(std::shared_ptr<sysinfo::Stream> st, int run);
[[nodiscard]] Cmd acceptStarted(Context& c, State& s, const StartedMsg& m);
[[nodiscard]] Cmd acceptLine(State& s, const LineMsg& m);
[[nodiscard]] Cmd acceptDone(const Context& c, State& s, const DoneMsg& m);
// A ping sweep's "up" lines moved to the end, ordered by address.
void sortSweep(State& s);
[[nodiscard]] bool ipLess(std::string_view a, std::string_view b);
// Writes the output to a log file on a worker and toasts the outcome.
[[nodiscard]] Cmd save(const Context& c, const State& s);

// The definition's hooks.
// Showing it brings the argument in line with the monitored host.
[[nodiscard]] Cmd toolsEnter(Context& c, State& s);
// The wheel scrolls the output.
void toolsWheel(Context& c, State& s, int step);
// Keys are typed into the search line or the argument field.
[[nodiscard]] bool typing(const State& s);
// The status line's hint, made from the key table.
[[nodiscard]] std::string keyHint();
// ToolArgument: the argument typed in for the selected tool; ChooseTool:
// the tool selected and its argument field taking the keys.
[[nodiscard]] Cmd toolsAsked(Context& c, State& s, const tui::Intent& what);

inline constexpr tui::ScreenDef kDef{
    .id = kID,
    .title = "Tools",
    .jump = "8",
    .name = "tools",
    .hint = "",
    .state = &tui::makeState<State>,
    .view = &tui::viewHook<State, kID, &toolsView>,
    .key = &tui::keyHook<State, kID, &toolsKey>,
    .update = &tui::updateHook<State, Msg, kID, &update>,
    .enter = tui::stateHook<State, kID, &toolsEnter>,
    .wheel = tui::stateHook<State, kID, &toolsWheel>,
    .typing = &tui::flagHook<State, kID, &typing>,
    .liveHint = &tui::fixedHint<&keyHint>,
    .asked = tui::stateHook<State, kID, &toolsAsked>,
    .ownsTab = true,
};

}  // namespace trel::screens::tools

// The names the interface's tests and the demonstration know the screen by.
namespace trel::tui {
using ToolsScreen = screens::tools::State;
using ToolStartedMsg = screens::tools::StartedMsg;
using ToolLineMsg = screens::tools::LineMsg;
using ToolDoneMsg = screens::tools::DoneMsg;
using screens::tools::ipLess;
}  // namespace trel::tui
