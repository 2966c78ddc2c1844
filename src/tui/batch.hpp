#pragma once
// The Batch screen: one command on many devices at once.

#include <map>
#include <string>

#include "base/time.hpp"
#include "tui/cmd.hpp"
#include "tui/msg.hpp"

namespace trel::tui {

class App;

struct batchScreen {
  int cursor = 0;
  std::map<std::string, bool> selected;  // ticked devices, keyed by exact name
  std::string placeholder = "command to run on every selected device";
  int focus = 0;  // 0 target list, 1 command line, 2 results
  bool running = false;
  int runCursor = 0;
  int scroll = 0;  // lines the selected output is scrolled back from its end
  base::Time startedAt;
};

[[nodiscard]] std::string batchView(const App& app, int w, int h);
[[nodiscard]] Cmd batchKey(App& app, const KeyMsg& key);
[[nodiscard]] Cmd acceptResult(App& app, int index, const sshx::ExecResult& res, const OptErr& err);

}  // namespace trel::tui
