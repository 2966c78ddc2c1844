#pragma once
// The Tools screen: diagnostic tools streaming their output.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.hpp"
#include "sysinfo/exec.hpp"
#include "sysinfo/tools.hpp"
#include "app/cmd.hpp"
#include "ui/editor.hpp"
#include "app/msg.hpp"
#include "ui/textview.hpp"

namespace trel::tui {

class Context;

struct ToolsScreen {
  int cursor = 0;
  int focus = 0;  // 0 the list has the keys, 1 the argument field is being edited
  ui::Input arg;      // the argument field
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

  ToolsScreen() { arg.placeholder = "value"; }
};

[[nodiscard]] std::string toolsView(const Context& c, const ToolsScreen& s, int w, int h);
[[nodiscard]] Cmd toolsKey(Context& c, ToolsScreen& s, const KeyMsg& key);
// The argument brought in line with the selected tool and the monitored host.
void syncArg(const Context& c, ToolsScreen& s);
[[nodiscard]] std::vector<sysinfo::Tool> filtered(const ToolsScreen& s);
[[nodiscard]] sysinfo::Tool selected(const ToolsScreen& s);
// Starts the selected tool with the argument on the monitored host.
[[nodiscard]] Cmd start(const Context& c, ToolsScreen& s);
// The pump of a run's stream: the lines waiting (at most kPumpBatch), or
// the run's end once the stream has no more.
[[nodiscard]] Cmd waitToolLine(std::shared_ptr<sysinfo::Stream> st, int run);
[[nodiscard]] Cmd acceptStarted(Context& c, ToolsScreen& s, const ToolStartedMsg& m);
[[nodiscard]] Cmd acceptLine(ToolsScreen& s, const ToolLineMsg& m);
[[nodiscard]] Cmd acceptDone(const Context& c, ToolsScreen& s, const ToolDoneMsg& m);
// A ping sweep's "up" lines moved to the end, ordered by address.
void sortSweep(ToolsScreen& s);
[[nodiscard]] bool ipLess(std::string_view a, std::string_view b);
// Writes the output to a log file on a worker and toasts the outcome.
[[nodiscard]] Cmd save(const Context& c, const ToolsScreen& s);

}  // namespace trel::tui
