// Stand-ins for the programs no test may run for real.
#pragma once

#include <string>
#include <vector>

namespace trel::testing {

// The names that must resolve to a stand-in on PATH.
const std::vector<std::string>& GuardedNames();
// Puts the stand-in directory first on PATH and checks, with the shell's own
// `command -v`, that every guarded name resolves into it. Prints why and
// returns false otherwise.
bool GuardStandins();
// The stand-in directory.
std::string StandinsDir();

}  // namespace trel::testing
