#pragma once
// The Batch screen: one command on many devices at once.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.hpp"
#include "config/types.hpp"
#include "app/cmd.hpp"
#include "ui/editor.hpp"
#include "app/msg.hpp"

namespace trel::tui {

class Context;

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

struct BatchScreen {
  BatchScreen() { command.placeholder = "command to run on every selected device"; }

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


// The screen drawn into w x h cells.
[[nodiscard]] std::string batchView(const Context& c, const BatchScreen& b, int w, int h);
// A key that reached the screen's own handler.
[[nodiscard]] Cmd batchKey(Context& c, BatchScreen& b, const KeyMsg& key);
// Starts a run of the ticked devices: one worker job per device, all behind
// one gate of the settings' Concurrency places.
[[nodiscard]] Cmd runBatch(Context& c, BatchScreen& b);
// One device's result; the history entry is written on the saving worker.
[[nodiscard]] Cmd acceptResult(Context& c, BatchScreen& b, int index, const sshx::ExecResult& res, const OptErr& err);
// Writes the latest run's report on a worker.
[[nodiscard]] Cmd saveResults(Context& c, const BatchScreen& b);

// The report of a run: its header with the time `at` and the command, then
// one block per device.
[[nodiscard]] std::string batchReport(const base::Time& at, const std::string& command,
                                      const std::vector<std::shared_ptr<BatchRun>>& runs);
// A run's duration as the rows and the report write it ("850ms", "1m5.25s").
[[nodiscard]] std::string batchDuration(std::chrono::nanoseconds d);

}  // namespace trel::tui
