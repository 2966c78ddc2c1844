/*
 * Maps a host's health severities and readings onto the kit's drawing levels, using fixed
 * thresholds.
 */
#include "app/levels.hpp"

namespace trel::tui {

ui::Level levelOf(sysinfo::Severity s) {
  switch (s) {
    case sysinfo::Severity::OK: return ui::Level::OK;
    case sysinfo::Severity::Warn: return ui::Level::Warn;
    case sysinfo::Severity::Crit: return ui::Level::Crit;
  }
  // Reached only for a value outside the three enumerators, which falls back to OK.
  return ui::Level::OK;
}

ui::Level loadLevel(double load, int cores) {
  if (cores <= 0) return ui::Level::OK;
  // Both tests are strict: with 4 cores, a load of 8.5 is Crit, 5 is Warn and exactly 4 is OK.
  if (load > 2.0 * cores) return ui::Level::Crit;
  if (load > cores) return ui::Level::Warn;
  return ui::Level::OK;
}

ui::Level tempLevel(double celsius) {
  if (celsius >= 80) return ui::Level::Crit;
  if (celsius >= 70) return ui::Level::Warn;
  return ui::Level::OK;
}

ui::Level diskLevel(double used) {
  if (used >= 0.92) return ui::Level::Crit;
  if (used >= 0.85) return ui::Level::Warn;
  return ui::Level::OK;
}

}  // namespace trel::tui
