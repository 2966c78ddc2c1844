#include "cli/commands.hpp"
#include "cli/output.hpp"

namespace trel::cli {

int CmdServices(config::Store&, const Words&, Io& io) { return NotAvailable(io, "services"); }

}  // namespace trel::cli
