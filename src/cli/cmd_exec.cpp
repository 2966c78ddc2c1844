#include "cli/commands.hpp"
#include "cli/output.hpp"

namespace trel::cli {

int CmdExec(config::Store&, const Words&, Io& io) { return NotAvailable(io, "exec"); }

}  // namespace trel::cli
