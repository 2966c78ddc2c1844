#include "tui/history.hpp"

#include "tui/app.hpp"
#include "tui/layout.hpp"

namespace trel::tui {

// The screen's own content comes with its screen work; until then the area
// shows the screen's box.
std::string historyView(const App& app, int w, int h) { return placeholderBox(app, "History", w, h); }

Cmd historyKey(App&, const KeyMsg&) { return {}; }

}  // namespace trel::tui
