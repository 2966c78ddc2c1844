#include "cli/commands.hpp"
#include "cli/output.hpp"

namespace trel::cli {

int CmdStatus(config::Store&, const Words&, Io& io) { return NotAvailable(io, "status"); }

}  // namespace trel::cli
