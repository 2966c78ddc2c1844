#include "cli/commands.hpp"
#include "cli/output.hpp"

namespace trel::cli {

int CmdFrame(config::Store&, const Words&, Io& io) { return NotAvailable(io, "frame"); }

}  // namespace trel::cli
