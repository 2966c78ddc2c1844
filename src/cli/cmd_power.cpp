#include "cli/commands.hpp"
#include "cli/output.hpp"

namespace trel::cli {

int CmdPower(config::Store&, const Words&, Io& io) { return NotAvailable(io, "power"); }

}  // namespace trel::cli
