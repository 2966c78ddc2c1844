#pragma once
// The program loop: the model run on the real terminal. One thread (the
// caller's) owns the model; commands run on a fixed pool of workers and come
// back as messages, pumps are read on the loop itself, and a burst of
// messages is followed by one frame (at most about 60 a second).

#include "base/result.hpp"
#include "app/model.hpp"

namespace trel::tui {

// Runs the model on standard input and output until it quits, the terminal
// goes away or a terminating signal arrives; the terminal is given back as
// it was in every case.
[[nodiscard]] base::Status RunProgram(Model& model, int in_fd, int out_fd);

}  // namespace trel::tui
