#include "sshx/known_hosts.hpp"

#include <cstdlib>
#include <mutex>
#include <string>

#include "sshx/ssh.hpp"

namespace trel::sshx {

namespace {

std::mutex& pathMu() {
  static std::mutex mu;
  return mu;
}
std::string& pathValue() {
  static std::string path;
  return path;
}

std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

}  // namespace

std::string defaultKnownHostsFile() {
  std::string dir = envOr("TESSARN_TREL_HOME");
  if (dir.empty()) {
    std::string xdg = envOr("XDG_CONFIG_HOME");
    std::string home = envOr("HOME");
    if (!xdg.empty()) {
      dir = xdg + "/tessarn-trel";
    } else if (!home.empty()) {
      dir = home + "/.config/tessarn-trel";
    } else {
      dir = "./tessarn-trel";
    }
  }
  return dir + "/known_hosts";
}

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
