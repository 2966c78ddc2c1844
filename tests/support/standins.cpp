#include "support/standins.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace trel::testing {

const std::vector<std::string>& GuardedNames() {
  static const std::vector<std::string> names = {"shutdown", "reboot", "poweroff", "halt", "systemctl",
                                                 "nmcli",    "sudo",   "ip",       "rfkill"};
  return names;
}

std::string StandinsDir() { return TREL_STANDINS_DIR; }

bool GuardStandins() {
  const char* old = std::getenv("PATH");
  std::string path = StandinsDir();
  std::string rest = old ? old : "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
  // rfind(..., 0) is a prefix test. If PATH already starts with "DIR:" (from an earlier call), it
  // is kept as is rather than getting the directory a second time.
  if (rest.rfind(path + ":", 0) != 0) path += ":" + rest;
  else path = rest;
  setenv("PATH", path.c_str(), 1);
  bool ok = true;
  for (const auto& name : GuardedNames()) {
    std::string cmd = "command -v " + name;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096] = {0};
    std::string got;
    if (p != nullptr) {
      while (fgets(buf, sizeof buf, p) != nullptr) got += buf;
      pclose(p);
    }
    while (!got.empty() && (got.back() == '\n' || got.back() == '\r')) got.pop_back();
    // With the trailing newline stripped, a name found at DIR/name compares equal to this path.
    // Empty output means the shell found no such command.
    if (got != StandinsDir() + "/" + name) {
      std::fprintf(stderr, "refusing to run tests: %s resolves to %s, not to its stand-in in %s\n", name.c_str(),
                   got.empty() ? "nothing" : got.c_str(), StandinsDir().c_str());
      ok = false;
    }
  }
  return ok;
}

}  // namespace trel::testing
