// The one Session implementation: a reader task pulling chunks from the
// transport and turning them into lines where they land, a ticker task for
// the assembler's ticks, and writes that never wait without bound.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/chan.hpp"
#include "base/result.hpp"
#include "config/types.hpp"
#include "sshx/lines.hpp"
#include "sshx/prompt.hpp"
#include "sshx/transport.hpp"
#include "sshx/types.hpp"

namespace trel::sshx {

// The time source of a session's assembler and nudge. The default is the
// steady clock; tests drive one by hand so timed behaviour needs no sleeps.
class SessionClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~SessionClock() = default;
  virtual TimePoint Now() = 0;
  // The next item of `wake`; nullopt at `deadline` or once `wake` is
  // drained. A deadline of TimePoint::max() waits for an item or the end.
  virtual std::optional<char> RecvUntil(base::Chan<char>& wake, TimePoint deadline) = 0;
  // Waits until `deadline`; false when `stop` came first.
  virtual bool SleepUntil(TimePoint deadline, std::stop_token stop) = 0;
};
[[nodiscard]] std::shared_ptr<SessionClock> SteadySessionClock();

class Shell final : public Session {
 public:
  // `clock` may be null for the steady clock.
  Shell(const config::Device& device, std::unique_ptr<Transport> transport, std::string eol,
        std::shared_ptr<SessionClock> clock = nullptr);
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Marks the session closed and closes the transport without waiting for
  // a write in progress: blocked reads and writes wake, and it returns
  // within about a second whatever the peer does.
  base::Status Close() override;
  std::optional<base::Error> Err() override;
  std::string Fingerprint() override;
  base::Chan<Line>& Lines() override { return lines_; }
  base::Status Resize(int cols, int rows) override;
  base::Status Send(std::string_view text) override;
  // One write at a time; a write waits at most kWriteTimeout for the one
  // before it, and the transport bounds its own wait for the peer.
  base::Status SendBytes(std::string_view bytes) override;

  // Sends the line ending once after `wait` when no line has been handed out
  // by then (for devices that stay silent until they see a key).
  void nudgeAfter(std::chrono::nanoseconds wait);

  // Starts the reader and ticker tasks (openShell calls it).
  void start();

  // Counts the user name as already sent (rlogin sends it in its preamble),
  // so the password question that follows is answered. Call before start().
  void markUserSent() { sentUser_ = true; }

 private:
  void readLoop();
  void tickLoop();
  // Under asmMu_: the assembler's output goes to lines_.
  void handOut(std::vector<Line>& lines);
  void answerLogin(const std::string& raw, bool complete);

  const config::Device dev_;
  std::unique_ptr<Transport> tr_;
  const std::string eol_;
  // SSH authenticates before the shell: no login question is answered.
  const bool answerNone_;
  const PromptWatch loginPrompt_;  // what ends the login's watch
  const std::shared_ptr<SessionClock> clock_;
  base::Chan<Line> lines_;
  // The reader's word to the ticker that the assembler's ticker is armed
  // (closed at the end): a sleeping ticker needs it, a ticking one does not.
  base::Chan<char> ticks_;

  std::atomic<bool> closed_{false};
  std::atomic<bool> seen_{false};  // a line has been handed out
  std::mutex errMu_;               // err_
  std::optional<base::Error> err_;
  // One transport write at a time; the next writer waits until a deadline.
  std::mutex writeMu_;
  std::condition_variable writeFree_;
  bool writing_ = false;  // under writeMu_

  // The assembler and the login answers, shared by the reader, which feeds
  // the chunks as they come (no hand-off to another thread per chunk), and
  // the ticker.
  std::mutex asmMu_;
  LineAssembler asm_;
  bool sentUser_ = false;
  bool sentPass_ = false;
  bool answered_ = false;  // a login question of the device's was answered
  bool loggedIn_ = false;  // a prompt has been seen: login answering is over

  std::jthread nudge_;
  std::jthread reader_;
  std::jthread ticker_;
};

// Builds the session on an open transport and starts its tasks. `eol` is
// what Send appends ("\n" or "\r\n").
[[nodiscard]] std::unique_ptr<Shell> openShell(const config::Device& device,
                                               std::unique_ptr<Transport> transport,
                                               std::string eol,
                                               std::shared_ptr<SessionClock> clock = nullptr);

}  // namespace trel::sshx
