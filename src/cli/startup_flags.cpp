/*
 * Separates the global flags from the other words in one pass, and keeps those other words in
 * their original order.
 */
#include "base/result.hpp"
#include "cli/startup.hpp"

namespace trel::cli {

base::Result<GlobalFlags> splitGlobalFlags(const Words& words) {
  GlobalFlags g;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    std::string* value_of = nullptr;
    if (w == "-c" || w == "--config") {
      value_of = &g.ConfigDir;
    } else if (w == "--color" || w == "--colour") {
      value_of = &g.Color;
    } else if (w == "--icons") {
      value_of = &g.Icons;
    } else if (w == "--no-color" || w == "--no-colour") {
      // The last flag wins in either direction: a later --color replaces this value, and this
      // replaces an earlier --color.
      g.Color = "never";
      continue;
    } else {
      g.Rest.push_back(w);
      continue;
    }
    if (i + 1 >= words.size()) return base::Errorf("{} needs a value", w);
    *value_of = words[++i];
  }
  return g;
}

}  // namespace trel::cli
