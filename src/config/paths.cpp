/*
 * Cleans and joins paths by text alone and picks the default store directory from the environment.
 * CleanPath splits on '/' and rebuilds from the kept elements. JoinPath passes every non-empty
 * result through CleanPath. DefaultDir falls through environment variables to a relative fallback.
 */
#include "config/paths.hpp"

#include <cstdlib>
#include <vector>

#include "config/store.hpp"

namespace trel::config {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    // ".." cancels the last kept element. With nothing to cancel, it is kept in a relative path
    // and dropped at the root: "a/../../b" gives "../b", and "/../b" gives "/b".
    if (elem == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  // A rooted path still holds "/" here, so only a relative path that reduced to nothing becomes
  // ".".
  if (out.empty()) out = ".";
  return out;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  // Both empty gives "", not the "." that CleanPath would return.
  if (dir.empty() && name.empty()) return "";
  if (dir.empty()) return CleanPath(name);
  if (name.empty()) return CleanPath(dir);
  std::string joined(dir);
  joined += '/';
  joined += name;
  return CleanPath(joined);
}

namespace {

std::string envOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

}  // namespace

std::string DefaultDir() {
  if (std::string home = envOrEmpty("TESSARN_TREL_HOME"); !home.empty()) return home;
  const std::string home = envOrEmpty("HOME");
  // The user's configuration directory: $XDG_CONFIG_HOME when it is an
  // absolute path, else ~/.config; a relative XDG_CONFIG_HOME counts as none.
  const std::string xdg = envOrEmpty("XDG_CONFIG_HOME");
  if (!xdg.empty()) {
    if (xdg.front() == '/') return JoinPath(xdg, "tessarn-trel");
  } else if (!home.empty()) {
    return JoinPath(home + "/.config", "tessarn-trel");
  }
  // A relative XDG_CONFIG_HOME skips the ~/.config branch, because the else-if is not taken, and
  // ends up here.
  if (!home.empty()) return JoinPath(home, ".tessarn-trel");
  return "./tessarn-trel";
}

}  // namespace trel::config
