// The local shell: the user's shell on a new pseudo-terminal, its master
// side wrapped as a transport under the ordinary session machinery.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "sshx/types.hpp"

namespace trel::sshx {

struct LocalOptions {
  std::string Shell{};           // program path; empty: $SHELL, then bash, then sh
  std::string Dir{};             // working directory; empty: the home directory
  std::vector<std::string> Env{};  // extra "NAME=value" entries, applied last
  int Cols = 0;                  // 0 or less: 100
  int Rows = 0;                  // 0 or less: 30
  std::string Title{};           // the session's device name; blank: "local shell"
};

// Starts the shell and returns its session. Lines flow at once; the session
// ends cleanly when the shell exits. Its Close hangs up the shell's whole
// session at once and kills what is left of it 2 seconds later, without
// waiting for either.
[[nodiscard]] base::Result<std::unique_ptr<Session>> OpenLocal(const LocalOptions& opts);

// Makes the process-wide reaper of closed shells now (its thread starts at
// the first close): a static made after it ends before it at exit, and may
// still close a shell then.
void KeepLocalReaper();

// The shell OpenLocal runs: `shell`, else `envShell`, else the first of
// /bin/bash, /usr/bin/bash and /bin/sh for which `exists` holds; an error
// "no shell found (set $SHELL)" when there is none.
[[nodiscard]] base::Result<std::string> chooseLocalShell(std::string_view shell, std::string_view envShell,
                                                         const std::function<bool(const std::string&)>& exists);

// The shell's environment: `base`, then TERM=xterm-256color and
// TESSARN_TREL_SHELL=1, then USER and LOGNAME when `user` is not empty, then
// `extra`; a name given twice keeps its last value.
[[nodiscard]] std::vector<std::string> localEnvironment(const std::vector<std::string>& base, std::string_view user,
                                                        const std::vector<std::string>& extra);

// A new pseudo-terminal, both sides close-on-exec and the slave opened
// without becoming our controlling terminal.
struct PTY {
  int master = -1;
  int slave = -1;
  int number = -1;  // N of /dev/pts/N
};
[[nodiscard]] base::Result<PTY> openPTY();

}  // namespace trel::sshx
