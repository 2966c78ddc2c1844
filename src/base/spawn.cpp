/*
 * Prepares a child process launch with posix_spawn. The setters add flags to flags_ or append file
 * actions, and Run applies the flags and starts the program. The child performs the file actions
 * in the order they were added, so an Open followed by a Dup2 can move the opened descriptor. The
 * actions stay in the object, so a second Run repeats them.
 */
#include "base/spawn.hpp"

#include <signal.h>

namespace trel::base {

Spawn::Spawn() {
  posix_spawnattr_init(&attr_);
  posix_spawn_file_actions_init(&actions_);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Stores an empty mask and every signal set to its default action in the attributes, so the
  // child does not inherit this process's blocked or ignored signals once the matching flags are
  // set.
  posix_spawnattr_setsigmask(&attr_, &none);
  posix_spawnattr_setsigdefault(&attr_, &all);
}

Spawn::~Spawn() {
  posix_spawn_file_actions_destroy(&actions_);
  posix_spawnattr_destroy(&attr_);
}

void Spawn::NewSession() { flags_ |= POSIX_SPAWN_SETSID; }

void Spawn::ForegroundGroup(int tty) {
  flags_ |= POSIX_SPAWN_SETPGROUP;
  // A group id of 0 puts the child in a new group whose id is its own pid; the tty action then
  // makes that group the terminal's foreground.
  posix_spawnattr_setpgroup(&attr_, 0);
  posix_spawn_file_actions_addtcsetpgrp_np(&actions_, tty);
}

void Spawn::Open(int fd, const std::string& path, int flags) {
  posix_spawn_file_actions_addopen(&actions_, fd, path.c_str(), flags, 0);
}

void Spawn::Dup2(int from, int to) { posix_spawn_file_actions_adddup2(&actions_, from, to); }

void Spawn::CloseFrom(int lowest) { posix_spawn_file_actions_addclosefrom_np(&actions_, lowest); }

void Spawn::Chdir(const std::string& dir) { posix_spawn_file_actions_addchdir_np(&actions_, dir.c_str()); }

Result<pid_t> Spawn::Run(const std::string& path, const std::vector<std::string>& argv,
                         const std::vector<std::string>& env) {
  // posix_spawn takes mutable arrays; the copies keep the callers' own.
  std::vector<std::string> args = argv, vars = env;
  std::vector<char*> argp, envp;
  argp.reserve(args.size() + 1);
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  envp.reserve(vars.size() + 1);
  for (auto& e : vars) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The flags are set only here, so every NewSession or ForegroundGroup call made before Run takes
  // effect.
  posix_spawnattr_setflags(&attr_, flags_);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions_, &attr_, argp.data(), envp.data());
  // posix_spawn returns the error number rather than setting errno; a missing program gives
  // ENOENT, and so an error of kind kNotExist.
  if (rc != 0) return Error::FromErrno("fork/exec " + path, rc);
  return pid;
}

}  // namespace trel::base
