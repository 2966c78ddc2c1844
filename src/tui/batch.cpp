#include "tui/batch.hpp"

#include "tui/app.hpp"
#include "tui/layout.hpp"

namespace trel::tui {

std::string batchView(const App& app, int w, int h) { return placeholderBox(app, "Batch", w, h); }

// Keys and runs come with the Batch screen work.
Cmd batchKey(App&, const KeyMsg&) { return {}; }

Cmd acceptResult(App&, int, const sshx::ExecResult&, const OptErr&) { return {}; }

}  // namespace trel::tui
