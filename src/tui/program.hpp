#pragma once
// The program loop: the model run on the real terminal. One thread (the
// caller's) owns the model; commands run on worker threads and come back as
// messages; each batch of events is followed by one frame.

#include "base/result.hpp"
#include "config/store.hpp"

namespace trel::tui {

class App;

// Runs the model on standard input and output until it quits, the terminal
// goes away or a terminating signal arrives; the terminal is given back as
// it was in every case.
[[nodiscard]] base::Status RunProgram(App& app, int in_fd, int out_fd);

// The interface for the open store: refuses when standard input is not a
// terminal.
[[nodiscard]] base::Status Run(config::Store& store);

}  // namespace trel::tui
