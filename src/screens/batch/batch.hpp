#pragma once
// The Batch screen: one command on many devices at once. Its state, its
// messages, its keys and its definition are all here.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/time.hpp"
#include "config/types.hpp"
#include "sshx/types.hpp"
#include "ui/editor.hpp"
#include "app/cmd.hpp"
#include "app/msg.hpp"
#include "app/screen_def.hpp"

namespace trel::tui {
class Context;
}  // namespace trel::tui

namespace trel::screens::batch {

using tui::Cmd;
using tui::Context;
using tui::OptErr;

inline constexpr tui::ScreenID kID = tui::ScreenID::Batch;

struct DoneMsg;
// The screen's own messages.
using Msg = std::variant<DoneMsg>;

// One device's result: index is its row in the run.
struct DoneMsg {
  using Family = Msg;
  static constexpr tui::ScreenID kScreen = kID;
  int index = 0;
  sshx::ExecResult res;
  OptErr err;
};

// Where one device of a run stands: waiting, then how its command ended.
enum class RunStatus { kPending, kOk, kError, kTimeout };

// The word the rows, the report and the history entry write for it.
[[nodiscard]] std::string_view runStatusText(RunStatus status);
// The run's status from the runner's word: "" and "ok" are kOk, "timeout"
// kTimeout, any other kError.
[[nodiscard]] RunStatus runStatusOf(std::string_view text);

// One device of a run.
struct BatchRun {
  config::Device dev;  // a copy made at the start
  RunStatus status = RunStatus::kPending;
  std::string output;
  std::string err;
  base::Clock::time_point started;
  std::chrono::nanoseconds duration{0};
};

struct State {
  State() { command.placeholder = "command to run on every selected device"; }

  int cursor = 0;
  std::map<std::string, bool> selected;  // ticked devices, keyed by exact name
  ui::Input command;
  int focus = 0;  // 0 target list, 1 command line, 2 results
  bool running = false;
  std::vector<std::shared_ptr<BatchRun>> runs;  // the latest run, in store order
  int runCursor = 0;
  int scroll = 0;  // lines the selected output is scrolled back from its end
  base::Clock::time_point startedAt;
  // The command the latest run ran (trimmed): what its history entries and
  // its report record, whatever the command line holds by then.
  std::string runCommand;
};

[[nodiscard]] std::string batchView(const Context& c, const State& b, int w, int h);
[[nodiscard]] Cmd batchKey(Context& c, State& b, const tui::KeyMsg& key);
// One exhaustive visit over the screen's messages.
[[nodiscard]] Cmd update(Context& c, State& b, const Msg& m);
// Starts a run of the ticked devices: one worker job per device, all behind
// one gate of the settings' Concurrency places.
[[nodiscard]] Cmd runBatch(Context& c, State& b);
// One device's result; the history entry is written on the saving worker.
// A result for no row of the run, or for a row already answered, is dropped.
[[nodiscard]] Cmd acceptResult(Context& c, State& b, const DoneMsg& m);
// Writes the latest run's report on a worker.
[[nodiscard]] Cmd saveResults(Context& c, const State& b);

// The report of a run: its header with the time `at` and the command, then
// one block per device.
[[nodiscard]] std::string batchReport(const base::Time& at, const std::string& command,
                                      const std::vector<std::shared_ptr<BatchRun>>& runs);
// A run's duration as the rows and the report write it ("850ms", "1m5.25s").
[[nodiscard]] std::string batchDuration(std::chrono::nanoseconds d);

// The definition's hooks.
// The wheel scrolls the results.
void batchWheel(Context& c, State& s, int step);
// Keys are typed into the command line.
[[nodiscard]] bool typing(const State& s);

inline constexpr tui::ScreenDef kDef{
    .id = kID,
    .title = "Batch",
    .jump = "0",
    .name = "batch",
    // Not drawn from the key tables: each focus has its own.
    .hint = "space select · ↵ run · / search · esc back",
    .state = &tui::makeState<State>,
    .view = &tui::viewHook<State, kID, &batchView>,
    .key = &tui::keyHook<State, kID, &batchKey>,
    .update = &tui::updateHook<State, Msg, kID, &update>,
    .wheel = tui::stateHook<State, kID, &batchWheel>,
    .typing = &tui::flagHook<State, kID, &typing>,
    .ownsTab = true,
};

}  // namespace trel::screens::batch

// The names the interface's tests, the benchmarks and the demonstration
// know the screen by.
namespace trel::tui {
using BatchScreen = screens::batch::State;
using BatchDoneMsg = screens::batch::DoneMsg;
using screens::batch::BatchRun;
using screens::batch::RunStatus;
using screens::batch::batchDuration;
using screens::batch::batchReport;
using screens::batch::batchView;
using screens::batch::runBatch;
using screens::batch::runStatusText;
}  // namespace trel::tui
