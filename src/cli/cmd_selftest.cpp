#include "cli/commands.hpp"
#include "cli/output.hpp"

namespace trel::cli {

int CmdSelfTest(config::Store&, const Words&, Io& io) { return NotAvailable(io, "selftest"); }

}  // namespace trel::cli
