// The errors that carry a local child's exit state, and the exit-code rule
// read back from them. They live here, not beside the process runner, so the
// terminal runtime can word a child's end without the host engine.
#pragma once

#include <optional>

#include "base/result.hpp"

namespace trel::base {

// Worded as the platform words them: "exit status 3", "signal: killed".
[[nodiscard]] Error ExitStatusError(int status);
[[nodiscard]] Error SignalError(int signo);

// nullopt 0; an error carrying a local child's exit state (anywhere along
// its chain of causes) its exit status, or -1 when a signal ended it; any
// other 1.
[[nodiscard]] int ExitCode(const std::optional<Error>& err);
[[nodiscard]] int ExitCode(const Error& err);

// nullopt stays nullopt, anything else becomes "exit status N" with
// N = ExitCode(err), the original kept as its cause.
[[nodiscard]] std::optional<Error> trimExitError(const std::optional<Error>& err);

}  // namespace trel::base
