#pragma once
// The Services screen: the monitored host's systemd units.

#include <string>
#include <vector>

#include "sysinfo/services.hpp"
#include "tui/cmd.hpp"
#include "tui/msg.hpp"
#include "tui/textview.hpp"

namespace trel::tui {

class App;

struct servicesScreen {
  int cursor = 0;
  std::string query;
  bool search = false;  // the query is being typed
  std::vector<sysinfo::Service> list;
  bool loaded = false;
  bool loading = false;
  std::string err;
  std::string title;  // the detail's title, empty when no detail was asked for
  std::string busy;   // the running request, empty when none
  textView detail;    // the status or journal text of a unit
};

[[nodiscard]] std::string servicesView(const App& app, int w, int h);
[[nodiscard]] Cmd servicesKey(App& app, const KeyMsg& key);
// Loads the unit list of the monitored host (force: also while one is loaded).
[[nodiscard]] Cmd servicesLoad(App& app, bool force);

}  // namespace trel::tui
