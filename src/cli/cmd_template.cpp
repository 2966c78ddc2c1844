#include "cli/commands.hpp"
#include "cli/output.hpp"

namespace trel::cli {

int CmdTemplate(config::Store&, const Words&, Io& io) { return NotAvailable(io, "template"); }

}  // namespace trel::cli
