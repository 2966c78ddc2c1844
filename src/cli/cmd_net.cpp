#include "cli/commands.hpp"
#include "cli/output.hpp"

namespace trel::cli {

int CmdNet(config::Store&, const Words&, Io& io) { return NotAvailable(io, "net"); }

}  // namespace trel::cli
