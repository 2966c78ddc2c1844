// Pieces of the template command that tests reach directly.
#pragma once

#include "cli/commands.hpp"
#include "config/store.hpp"

namespace trel::cli {

// template save NAME --cmd ... [--category X] [--force]
int CmdTemplateSave(config::Store& store, const Words& words, Io& io);

// The leading words that do not begin with "-" moved behind the others,
// both groups keeping their order.
[[nodiscard]] Words leadFlagsFirst(const Words& words);

}  // namespace trel::cli
