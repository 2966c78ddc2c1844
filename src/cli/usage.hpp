// The usage text of the command line.
#pragma once

#include <string_view>

#include "cli/commands.hpp"

namespace trel::cli {

// The whole text, 64 lines, each ending with a newline.
std::string_view UsageText();
// Writes the usage text to standard output, nothing added.
void usage(Io& io);

}  // namespace trel::cli
