#pragma once
// The open session streams: device sessions on the Terminal screen and the
// local shell on the Shell screen.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "config/types.hpp"
#include "sshx/types.hpp"
#include "app/cmd.hpp"
#include "app/msg.hpp"
#include "app/screen_id.hpp"

namespace trel::tui {

class Context;

// The screen a stream's lines go to; empty (equal to null) when none.
struct StreamOwner : std::optional<ScreenID> {
  using std::optional<ScreenID>::optional;
  using std::optional<ScreenID>::operator=;
  friend bool operator==(const StreamOwner& o, std::nullptr_t) { return !o.has_value(); }
};

struct Stream {
  StreamID id = 0;
  config::Device dev;
  std::shared_ptr<sshx::Session> sess;
  StreamOwner owner;
  bool closed = false;
  OptErr err;
};

// Most lines one pump message carries.
inline constexpr size_t kPumpBatch = 512;

// A session whose writes and resizes run on a thread of its own, in order,
// and whose close runs on another, so that a device that stops reading never
// holds up the event loop. Send and friends return at once: with an error
// when an earlier write failed, the session is closed, or too many writes
// are already waiting. Close returns at once; the end shows as the line
// queue closing.
class QueuedSession final : public sshx::Session {
 public:
  explicit QueuedSession(std::shared_ptr<sshx::Session> inner);
  ~QueuedSession() override;
  QueuedSession(const QueuedSession&) = delete;
  QueuedSession& operator=(const QueuedSession&) = delete;

  base::Status Close() override;
  std::optional<base::Error> Err() override { return inner_->Err(); }
  std::string Fingerprint() override { return inner_->Fingerprint(); }
  base::Chan<sshx::Line>& Lines() override { return inner_->Lines(); }
  base::Status Resize(int cols, int rows) override;
  base::Status Send(std::string_view text) override;
  base::Status SendBytes(std::string_view bytes) override;

 private:
  struct Impl;
  std::shared_ptr<sshx::Session> inner_;
  std::shared_ptr<Impl> impl_;
};

// What starts a session's writer thread: std::thread, unless a test put in
// one that throws std::system_error as a system out of threads does.
// Returns the one it replaced.
using WriterStart = std::thread (*)(std::function<void()> run);
WriterStart setWriterStart(WriterStart start);

// The pump of the session's line queue, armed from the open to the end:
// the loop is woken by the queue and takes what is waiting, at most
// kPumpBatch lines a message; the end is reported when the queue is closed
// and empty, and is the pump's last message.
[[nodiscard]] Cmd linePump(std::shared_ptr<sshx::Session> sess, StreamID id);

// Sizes (columns, rows) of a device session's open, and of the local
// shell's open and every resize.
[[nodiscard]] std::pair<int, int> deviceOpenSize(const Context& c);
[[nodiscard]] std::pair<int, int> shellSize(const Context& c);

// The local shell's device record.
[[nodiscard]] config::Device localDevice();

// An open under way: the id it took and the command that opens it.
struct StreamOpen {
  StreamID id = 0;
  Cmd cmd;
};
[[nodiscard]] StreamOpen openStream(Context& c, const config::Device& dev);
[[nodiscard]] StreamOpen openLocalStream(Context& c);
// The window changed: every session takes the shell's size.
void resizeStreams(Context& c);
void closeStream(Context& c, StreamID id);
// Every open session, when the interface ends.
void closeStreams(Context& c);

}  // namespace trel::tui
