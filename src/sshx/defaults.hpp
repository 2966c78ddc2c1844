// The default time-outs and sizes of device connections, in one place.
#pragma once

#include <chrono>
#include <cstddef>

namespace trel::sshx {

// The longest a TCP connect may take, also where a caller's own time-out is
// longer.
inline constexpr std::chrono::nanoseconds kDialLimit = std::chrono::seconds(12);
// The SSH key exchange and login after the connect have this bound of their
// own, whatever the caller's time-out: a short time-out must not fail a
// login that takes a second.
inline constexpr std::chrono::nanoseconds kHandshakeTimeout = std::chrono::seconds(12);
// The time-out of a command when the caller gives zero or less.
inline constexpr std::chrono::nanoseconds kDefaultCommandTimeout = std::chrono::seconds(20);
// A session's terminal size when the caller gives less than one.
inline constexpr int kDefaultCols = 100;
inline constexpr int kDefaultRows = 30;

// The longest one write to a device may wait for the peer to take it; a
// peer that stops reading cannot hold a writer longer.
inline constexpr std::chrono::nanoseconds kWriteTimeout = std::chrono::seconds(10);
// Telnet option replies waiting for a peer that does not read are dropped
// beyond this many bytes, so the reader never waits for the peer.
inline constexpr size_t kReplyBacklog = 4096;
// How long Close lets a graceful goodbye take before it cuts the connection.
inline constexpr std::chrono::nanoseconds kCloseGrace = std::chrono::milliseconds(300);

// Session machinery: read size, the line queue's capacity, the assembler's tick and
// the batch size that is handed out at once.
inline constexpr size_t kReadSize = 8192;
inline constexpr size_t kLineQueue = 1024;
inline constexpr std::chrono::nanoseconds kAssembleTick = std::chrono::milliseconds(40);
inline constexpr size_t kBatchNow = 256;
// An SSH read of at least kGatherMin bytes means a stream in full flow: when
// the next read finds nothing yet, the reader lets kGather pass before it
// waits for the socket, so the packets that come meanwhile are taken in one
// round instead of one wake-up each. Echoes and prompts are shorter and
// never wait.
inline constexpr size_t kGatherMin = 1024;
inline constexpr std::chrono::nanoseconds kGather = std::chrono::milliseconds(4);
// How long a burst of lines waits for the consumer to make room in a full
// line queue before the oldest lines are dropped: a consumer that has not
// taken anything for this long is stuck, not just busy drawing.
inline constexpr std::chrono::nanoseconds kLinePatience = std::chrono::milliseconds(250);
// A Telnet device that says nothing this long after connecting gets a line
// ending.
inline constexpr std::chrono::nanoseconds kTelnetNudge = std::chrono::milliseconds(700);

// Shell-driven commands: the prompt wait before a single command, before a
// sequence, and the short and long prompt waits of a reachability test.
inline constexpr std::chrono::nanoseconds kExecPromptWait = std::chrono::milliseconds(2500);
inline constexpr std::chrono::nanoseconds kSequencePromptWait = std::chrono::seconds(3);
inline constexpr std::chrono::nanoseconds kTestPromptWait = std::chrono::milliseconds(1500);

// The terminal sizes that one-shot commands and tests ask for.
inline constexpr int kExecCols = 200;
inline constexpr int kExecRows = 50;
inline constexpr int kTestCols = 120;
inline constexpr int kTestRows = 40;

// A time-out of zero or less means `fallback`.
[[nodiscard]] constexpr std::chrono::nanoseconds OrDefault(std::chrono::nanoseconds t,
                                                           std::chrono::nanoseconds fallback) {
  return t > std::chrono::nanoseconds::zero() ? t : fallback;
}

}  // namespace trel::sshx
