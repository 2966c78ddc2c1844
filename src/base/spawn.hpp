// Starting a child with posix_spawn. The attribute and file-action objects
// are owned here and destroyed on every path; every child starts with an
// empty signal mask and every signal at its default disposition, whatever
// the thread that starts it has blocked or ignored.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "base/result.hpp"

namespace trel::base {

class Spawn {
 public:
  Spawn();
  ~Spawn();
  Spawn(const Spawn&) = delete;
  Spawn& operator=(const Spawn&) = delete;

  // A session of its own (setsid): no controlling terminal until it opens
  // one, and a process group that can be ended as a whole.
  void NewSession();
  // A process group of its own, made the foreground group of the terminal
  // `tty` before the program starts.
  void ForegroundGroup(int tty);
  // File actions, run in the order given.
  void Open(int fd, const std::string& path, int flags);
  void Dup2(int from, int to);
  void CloseFrom(int lowest);
  void Chdir(const std::string& dir);

  // Starts `path` with argv and the environment env ("NAME=value"
  // entries). Errors read "fork/exec PATH: cause".
  [[nodiscard]] Result<pid_t> Run(const std::string& path, const std::vector<std::string>& argv,
                                  const std::vector<std::string>& env);

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
  short flags_ = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
};

}  // namespace trel::base
