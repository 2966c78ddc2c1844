#include "cli/commands.hpp"
#include "cli/output.hpp"

namespace trel::cli {

int CmdDoctor(config::Store&, const Words&, Io& io) { return NotAvailable(io, "doctor"); }

}  // namespace trel::cli
