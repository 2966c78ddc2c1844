#pragma once
// The Tools screen: diagnostic tools streaming their output.

#include <memory>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "sysinfo/exec.hpp"
#include "tui/cmd.hpp"
#include "tui/msg.hpp"
#include "tui/textview.hpp"

namespace trel::tui {

class App;

struct toolsScreen {
  int cursor = 0;
  int focus = 0;  // 0 the list has the keys, 1 the argument field is being edited
  std::string query;
  bool searching = false;  // the filter is being typed
  bool running = false;
  std::string command;  // the shell command of the current or last run
  base::Time started;
  std::string lastErr;
  std::string toolID = "ping";
  std::string lastDefault;
  std::string argPlaceholder = "value";
  std::shared_ptr<sysinfo::Stream> stream;
  textView out;  // the output of all runs since the last clear; follows its newest line
};

[[nodiscard]] std::string toolsView(const App& app, int w, int h);
[[nodiscard]] Cmd toolsKey(App& app, const KeyMsg& key);
// The argument brought in line with the monitored host on entry.
void syncArg(App& app);
[[nodiscard]] Cmd acceptStarted(App& app, std::shared_ptr<sysinfo::Stream> st, const std::string& command,
                                const OptErr& err);
[[nodiscard]] Cmd acceptLine(App& app, const std::string& line);
[[nodiscard]] Cmd acceptDone(App& app, const OptErr& err);

}  // namespace trel::tui
