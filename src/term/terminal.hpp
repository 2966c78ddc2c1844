// The real terminal: raw mode, the alternate screen and the reporting modes
// the interface needs, each step undone in reverse order on every way out.
#pragma once

#include <termios.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "term/input.hpp"

namespace trel::term {

struct TerminalOptions {
  bool alt_screen = true;
  bool mouse_cell_motion = true;  // SGR reports of presses, releases, wheel and motion while a button is down
  bool bracketed_paste = true;
};

class Terminal {
 public:
  // Fails with a clear error when in_fd is not a terminal. Enters raw mode,
  // the alternate screen, hides the cursor, switches on bracketed paste and
  // SGR mouse reporting, and arms the restore that runs on a crash signal
  // (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) before the signal's previous
  // action. One Terminal at a time.
  [[nodiscard]] static base::Result<std::unique_ptr<Terminal>> Open(int in_fd, int out_fd, TerminalOptions opts = {});
  ~Terminal();  // restores everything, in reverse order
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // The window size now.
  [[nodiscard]] base::Result<Resize> Size() const;
  // Writes all of bytes, retrying after EINTR and EAGAIN.
  [[nodiscard]] base::Status Write(std::string_view bytes);
  // Hands the terminal to a child: every mode back as it was before Open,
  // the crash restore disarmed. Nothing else may touch the terminal until
  // Reacquire.
  [[nodiscard]] base::Status Release();
  // Takes it back whatever the child left: raw mode, alternate screen,
  // hidden cursor, paste and mouse reporting again. Redraw in full after it.
  // On failure the terminal stays released, put back to the modes from
  // before Open as far as it still can be: nothing may be drawn on it.
  [[nodiscard]] base::Status Reacquire();
  bool released() const { return released_; }

  // Runs `path` with no arguments on this terminal, as its foreground job,
  // and waits for it: Release, the child in a process group of its own with
  // a clean signal mask, `env` as its whole environment and `dir` as its
  // working directory (empty: ours). The terminal is left released: the
  // caller takes it back with Reacquire, whose failure is its own. The
  // error is the release's, or the child's: "fork/exec %s: %w" when it
  // could not start, "exit status %d" or "signal: %s"; none on exit status
  // 0. Blocks the calling thread for the child's whole life (the interface
  // is suspended meanwhile).
  [[nodiscard]] base::Status RunForeground(const std::string& path, const std::vector<std::string>& env,
                                           const std::string& dir);

  int input_fd() const { return in_; }
  int output_fd() const { return out_; }

 private:
  Terminal(int in_fd, int out_fd) : in_(in_fd), out_(out_fd) {}
  // One set-up step and its reversal.
  struct Step {
    std::string enter;
    std::string leave;
  };
  [[nodiscard]] base::Status enter();
  [[nodiscard]] base::Status leave();
  // The reversal of every step, last first, for the crash restore.
  std::string leaveBytes() const;

  const int in_, out_;
  struct termios saved_ {};
  struct termios raw_ {};
  std::vector<Step> steps_;
  bool released_ = false;
};

}  // namespace trel::term
