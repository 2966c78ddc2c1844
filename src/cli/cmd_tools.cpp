#include "cli/commands.hpp"
#include "cli/output.hpp"

namespace trel::cli {

int CmdTools(config::Store&, const Words&, Io& io) { return NotAvailable(io, "tools"); }

}  // namespace trel::cli
