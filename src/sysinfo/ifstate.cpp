/*
 * Maps operstate words to OperState by exact, case-sensitive match and recognises the loopback
 * only by the name "lo".
 */
#include "sysinfo/ifstate.hpp"

namespace trel::sysinfo {

OperState ParseOperState(std::string_view word) {
  if (word == "up") return OperState::Up;
  if (word == "down") return OperState::Down;
  if (word == "dormant") return OperState::Dormant;
  if (word == "unknown") return OperState::Unknown;
  return OperState::Other;
}

bool IsLoopbackName(std::string_view name) { return name == "lo"; }

}  // namespace trel::sysinfo
