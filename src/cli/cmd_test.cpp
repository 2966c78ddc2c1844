#include "cli/commands.hpp"
#include "cli/output.hpp"

namespace trel::cli {

int CmdTest(config::Store&, const Words&, Io& io) { return NotAvailable(io, "test"); }

}  // namespace trel::cli
