// Start-up of the command line: the global flags and the command table.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "cli/commands.hpp"

namespace trel::cli {

// The argument list with the global flags taken out.
struct GlobalFlags {
  Words Rest;             // every other word, in order
  std::string ConfigDir;  // -c/--config; empty: the default directory
  std::string Color;      // --color/--colour/--no-color; empty: the setting
  std::string Icons;      // --icons; empty: no override
};

// Takes the global flags out wherever they stand. Only the exact words count
// (no "--config=DIR" form); a value flag takes the next word whatever it is;
// a later flag overrides an earlier one. Fails with "FLAG needs a value" when
// a value flag is the last word.
[[nodiscard]] base::Result<GlobalFlags> splitGlobalFlags(const Words& words);

using CommandFn = int (*)(config::Store& store, const Words& words, Io& io);

// The command for a first word (compared exactly), or nullptr.
CommandFn FindCommand(std::string_view word);

}  // namespace trel::cli
