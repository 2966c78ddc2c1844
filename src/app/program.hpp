#pragma once
// The program loop: the model run on the real terminal. One thread (the
// caller's) owns the model; commands run on a fixed pool of workers and come
// back as messages, pumps are read on the loop itself, and a burst of
// messages is followed by one frame (at most about 60 a second).

#include <memory>

#include "base/result.hpp"
#include "config/store.hpp"

namespace trel::tui {

class App;

// Runs the model on standard input and output until it quits, the terminal
// goes away or a terminating signal arrives; the terminal is given back as
// it was in every case.
[[nodiscard]] base::Status RunProgram(App& app, int in_fd, int out_fd);

// The interface for the open store, held by its jobs as well: refuses when
// standard input is not a terminal.
[[nodiscard]] base::Status Run(std::shared_ptr<config::Store> store);

}  // namespace trel::tui
