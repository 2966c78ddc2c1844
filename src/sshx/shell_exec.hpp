// Driving a device's interactive shell: waiting for its prompt, collecting a
// command's output up to the next prompt, answering pagers and confirmation
// questions, and telling errors from the device's own messages.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <thread>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "sshx/prompt.hpp"
#include "sshx/types.hpp"

namespace trel::sshx {

// Takes lines until one is the prompt, which `prompt` then knows, and
// answers a pager left waiting on the way (a greeting's "Press any key to
// continue"). Fails with "connection closed" when the lines end and "no
// prompt within %s" at the end of the wait, however fast lines come.
[[nodiscard]] base::Status WaitPrompt(Session& session, PromptWatch& prompt,
                                      std::chrono::nanoseconds wait);
[[nodiscard]] base::Status WaitPrompt(Session& session, const std::string& pattern,
                                      std::chrono::nanoseconds wait);

// The escape-free lines of one command's output and how it ended: "ok"
// (prompt back, or quiet for 1.2 s from a device whose prompt was never
// seen), "error" (the connection ended before anything came, or failed; or
// a question nobody answers, in Question) or "timeout" (Ctrl-C was sent).
// The lines hold at most what a result keeps (base::kMaxOutputKept bytes
// joined); Cut tells that more came.
struct Collected {
  std::vector<std::string> Lines;
  std::string Status;
  std::string Question;
  bool Cut = false;
};

// Collects lines until the prompt returns, answering pagers and at most 30
// confirmation questions left waiting on the last line. `command`, when
// given, is the command just sent: the command ends only after its echo,
// and what came before the echo (a stray prompt, the rest of an earlier
// output) belongs to no command.
[[nodiscard]] Collected collectUntilPrompt(Session& session, PromptWatch& prompt,
                                           std::chrono::nanoseconds timeout,
                                           std::string_view command = {});
[[nodiscard]] Collected collectUntilPrompt(Session& session, const std::string& pattern,
                                           std::chrono::nanoseconds timeout,
                                           std::string_view command = {});

// The output and status of a command from what was collected for it: the
// echo cut, the cut noted, "ok" turned "error" by an error marker, and a
// question left open as "unanswered question: …".
struct ShellOutcome {
  std::string Output;
  std::string Status;
};
[[nodiscard]] ShellOutcome ShellResult(const Collected& c, std::string_view command);

// The output without the echoed command line.
[[nodiscard]] std::string trimEcho(std::string_view output, std::string_view command);
[[nodiscard]] bool isEchoLine(std::string_view line, std::string_view command);

// The first line of the output holding a device error marker, from the
// marker on, trimmed; empty when there is none.
[[nodiscard]] std::string ShellError(std::string_view output);

// Answers a pager line with one space; true when it did. A question is
// never a pager ("Overwrite file? [Yes/press any key for no]").
bool HandlePager(Session& session, std::string_view line);

// Whether the text left waiting on the last line reads as a question to
// the user ("Save? [yes/no]:", "[yes,no] (no)", "file name[vrpcfg.zip]:").
[[nodiscard]] bool LooksLikeQuestion(std::string_view line);

// The answer to a confirmation question on the line, when one applies.
[[nodiscard]] std::optional<std::string> ConfirmAnswer(std::string_view line);

// Closes a session at a deadline or at a stop request, whichever comes
// first, so that no wait on the device (a write to a peer that does not
// read, a line that never comes) outlasts either. Disarmed when it goes.
class SessionWatch {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  SessionWatch(Session& session, TimePoint deadline, std::stop_token stop);
  ~SessionWatch();
  SessionWatch(const SessionWatch&) = delete;
  SessionWatch& operator=(const SessionWatch&) = delete;
  // Moves the deadline (a later phase of the same work).
  void Rearm(TimePoint deadline);
  // The watch closed the session: at the deadline, or (Canceled) at a stop.
  [[nodiscard]] bool Fired();
  [[nodiscard]] bool Canceled();

 private:
  Session& session_;
  std::stop_token outer_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  TimePoint deadline_;
  uint64_t gen_ = 0;  // bumped by every change a waiting watch must see
  bool fired_ = false;
  bool canceled_ = false;
  std::jthread th_;
};

// HandlePager, else the confirmation answer followed by "\n"; true when
// anything was sent.
bool AutoAnswer(Session& session, std::string_view line);

}  // namespace trel::sshx
