#include "cli/commands.hpp"
#include "cli/output.hpp"

namespace trel::cli {

int Main(int, char**) {
  Io io;
  return NotAvailable(io, "start-up");
}

}  // namespace trel::cli
