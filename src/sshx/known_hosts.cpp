/*
 * Keeps the known-hosts path in one process-wide string under a mutex; an empty value, including
 * one never set, means the default file.
 */
#include "sshx/known_hosts.hpp"

#include <mutex>
#include <string>

#include "config/paths.hpp"
#include "config/store.hpp"
#include "sshx/ssh.hpp"

namespace trel::sshx {

namespace {

// Made on first call, so setting the path from another static's initializer finds it already
// constructed.
std::mutex& pathMu() {
  static std::mutex mu;
  return mu;
}
std::string& pathValue() {
  static std::string path;
  return path;
}

}  // namespace

std::string defaultKnownHostsFile() { return config::JoinPath(config::DefaultDir(), "known_hosts"); }

void SetKnownHostsFile(const std::string& path) {
  std::lock_guard lk(pathMu());
  pathValue() = path;
}

std::string KnownHostsFile() {
  std::lock_guard lk(pathMu());
  if (pathValue().empty()) return defaultKnownHostsFile();
  return pathValue();
}

}  // namespace trel::sshx
