#include "cli/commands.hpp"
#include "cli/output.hpp"

namespace trel::cli {

int CmdDevices(config::Store&, const Words&, Io& io) { return NotAvailable(io, "devices"); }

}  // namespace trel::cli
