#include "cli/commands.hpp"
#include "cli/output.hpp"

namespace trel::cli {

int CmdBench(config::Store&, const Words&, Io& io) { return NotAvailable(io, "bench"); }

}  // namespace trel::cli
