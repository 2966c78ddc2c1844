// Driving a device's interactive shell: waiting for its prompt, collecting a
// command's output up to the next prompt, answering pagers and confirmation
// questions, and telling errors from the device's own messages.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "sshx/types.hpp"

namespace trel::sshx {

// Takes lines until one is a prompt (with the device's pattern). Fails with
// "connection closed" when the lines end and "no prompt within %s" at the
// end of the wait.
[[nodiscard]] base::Status WaitPrompt(Session& session, const std::string& pattern,
                                      std::chrono::nanoseconds wait);

// The escape-free lines of one command's output and how it ended: "ok"
// (prompt back, or quiet for 1.2 s), "error" (the connection ended before
// anything came, or failed) or "timeout" (Ctrl-C was sent).
struct Collected {
  std::vector<std::string> Lines;
  std::string Status;
};

// Collects lines until the prompt returns, answering pagers and at most 30
// confirmation questions. `command`, when given, is the command just sent:
// its echo is never taken for the returning prompt, even when it ends in a
// prompt character ("echo 100%").
[[nodiscard]] Collected collectUntilPrompt(Session& session, const std::string& pattern,
                                           std::chrono::nanoseconds timeout,
                                           std::string_view command = {});

// The output without the echoed command line.
[[nodiscard]] std::string trimEcho(std::string_view output, std::string_view command);
[[nodiscard]] bool isEchoLine(std::string_view line, std::string_view command);

// The first line of the output holding a device error marker, from the
// marker on, trimmed; empty when there is none.
[[nodiscard]] std::string ShellError(std::string_view output);

// Answers a pager line with one space; true when it did.
bool HandlePager(Session& session, std::string_view line);

// The answer to a confirmation question on the line, when one applies.
[[nodiscard]] std::optional<std::string> ConfirmAnswer(std::string_view line);

// HandlePager, else the confirmation answer followed by "\n"; true when
// anything was sent.
bool AutoAnswer(Session& session, std::string_view line);

}  // namespace trel::sshx
