#include "tui/tools.hpp"

#include "tui/app.hpp"
#include "tui/layout.hpp"

namespace trel::tui {

std::string toolsView(const App& app, int w, int h) { return placeholderBox(app, "Tools", w, h); }

// Keys, runs and the output pane come with the Tools screen work.
Cmd toolsKey(App&, const KeyMsg&) { return {}; }

void syncArg(App&) {}

Cmd acceptStarted(App&, std::shared_ptr<sysinfo::Stream>, const std::string&, const OptErr&) { return {}; }

Cmd acceptLine(App&, const std::string&) { return {}; }

Cmd acceptDone(App&, const OptErr&) { return {}; }

}  // namespace trel::tui
