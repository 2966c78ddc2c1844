// One `sh -c` child on this machine: spawned in a session and process group
// of its own, fed its standard input, its output handed over as it arrives,
// and ended as a whole group at its deadline or on request.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/time.hpp"

namespace trel::sysinfo {

// The path of `sh` on the executable search path, or nullopt.
[[nodiscard]] std::optional<std::string> findShell();

// How a local child ended.
struct LocalExit {
  std::optional<base::Error> StartErr;  // it never ran
  bool Exited = false;                  // normal exit with Status
  int Status = 0;
  int Signal = 0;  // the signal that ended it, when not Exited
  bool CoreDumped = false;
  bool TimedOut = false;  // the deadline passed and the group was ended
  bool Stopped = false;   // the stop token asked for the end

  // The child's own error: nullopt for exit status 0, "exit status N",
  // "signal: killed", or the start error.
  [[nodiscard]] std::optional<base::Error> Err() const;
};

// The environment for commands: ours with LC_ALL and LANG replaced by "C".
[[nodiscard]] std::vector<std::string> commandEnvironment();

// Where a local child's standard error goes.
enum class LocalStderr {
  kMerged,     // on the output pipe with standard output, in the order written
  kDiscarded,  // to /dev/null (the collector's reports are standard output only)
};

// Runs `shell -c command` and waits for its end. `stdin_text`, when not
// empty, is written to its standard input and then closed (otherwise it
// reads /dev/null). Output (stdout, and stderr unless discarded) goes to
// on_output as it arrives; on_output may block, and should return soon once
// `stop` is requested or the deadline has passed. At the deadline or on
// stop the child's whole process group gets SIGTERM, then SIGKILL; reading
// then ends within a bounded time even when a descendant that left the
// group keeps the pipe open. After a normal exit, descendants still holding
// the pipe are waited for only briefly.
[[nodiscard]] LocalExit runLocal(const std::string& shell, const std::string& command, std::string_view stdin_text,
                                 base::Clock::time_point deadline, std::stop_token stop,
                                 const std::function<void(std::string_view)>& on_output,
                                 LocalStderr stderr_mode = LocalStderr::kMerged);

}  // namespace trel::sysinfo
