#include "cli/commands.hpp"
#include "cli/output.hpp"

namespace trel::cli {

int CmdHistory(config::Store&, const Words&, Io& io) { return NotAvailable(io, "history"); }

}  // namespace trel::cli
