// The byte stream under a session, and the session built on top of it. Every
// transport (SSH, Telnet, rlogin, raw TCP, local pseudo-terminal) implements
// Transport and hands itself to openShell.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/chan.hpp"
#include "base/result.hpp"
#include "config/types.hpp"
#include "sshx/types.hpp"

namespace trel::sshx {

// What one Read gave: a count of bytes, and an error that may come with
// bytes. The end of the stream is an error of kind kClosed (EndOfStream).
struct ReadResult {
  size_t N = 0;
  std::optional<base::Error> Err;
};

// The error a transport's Read returns once its stream has ended normally.
[[nodiscard]] base::Error EndOfStream();

// True for the errors that mean the stream ended normally: kind kClosed, or
// a closed socket or file reported by text.
[[nodiscard]] bool IsCleanEnd(const base::Error& err);

class Transport {
 public:
  virtual ~Transport() = default;
  // Ends the stream: a blocked Read returns soon after with a clean end.
  virtual base::Status Close() = 0;
  // Blocks until bytes come, the stream ends or Close is called.
  virtual ReadResult Read(std::span<char> buf) = 0;
  virtual base::Result<size_t> Write(std::string_view bytes) = 0;
  virtual std::string fingerprint() = 0;
  virtual base::Status resize(int cols, int rows) = 0;
};

// The one Session implementation: a reader task pulling chunks from the
// transport and an assembler task turning them into lines.
class Shell final : public Session {
 public:
  Shell(const config::Device& device, std::unique_ptr<Transport> transport, std::string eol);
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  base::Status Close() override;
  std::optional<base::Error> Err() override;
  std::string Fingerprint() override;
  base::Chan<Line>& Lines() override { return lines_; }
  base::Status Resize(int cols, int rows) override;
  base::Status Send(std::string_view text) override;
  base::Status SendBytes(std::string_view bytes) override;

  // Sends the line ending once after `wait` when no line has been handed out
  // by then (for devices that stay silent until they see a key).
  void nudgeAfter(std::chrono::nanoseconds wait);

  // Starts the reader and assembler tasks (openShell calls it).
  void start();

  // Counts the user name as already sent (rlogin sends it in its preamble),
  // so the password question that follows is answered. Call before start().
  void markUserSent() { sentUser_ = true; }

 private:
  void readLoop();
  void assembleLoop();
  void handOut(Line line);
  void flush(std::vector<Line>& batch);
  void answerLogin(const std::string& raw);

  const config::Device dev_;
  std::unique_ptr<Transport> tr_;
  const std::string eol_;
  base::Chan<Line> lines_{1024};
  base::Chan<std::string> raw_{16};

  std::mutex mu_;  // closed_, err_, seen_ and every transport write
  std::optional<base::Error> err_;
  bool closed_ = false;
  bool seen_ = false;

  // Touched only by the assembler task.
  bool sentUser_ = false;
  bool sentPass_ = false;
  bool loggedIn_ = false;  // a prompt has been seen: login answering is over

  std::mutex nudgeMu_;
  std::condition_variable_any nudgeCv_;
  std::jthread nudge_;
  std::jthread reader_;
  std::jthread assembler_;
};

// Builds the session on an open transport and starts its tasks. `eol` is
// what Send appends ("\n" or "\r\n").
[[nodiscard]] std::unique_ptr<Shell> openShell(const config::Device& device,
                                               std::unique_ptr<Transport> transport,
                                               std::string eol);

}  // namespace trel::sshx
