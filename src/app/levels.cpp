#include "app/levels.hpp"

namespace trel::tui {

std::string loadKind(double load, int cores) {
  if (cores <= 0) return "ok";
  if (load > 2.0 * cores) return "err";
  if (load > cores) return "warn";
  return "ok";
}

}  // namespace trel::tui
