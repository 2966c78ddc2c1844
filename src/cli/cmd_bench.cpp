/*
 * Prints the report that tui::Bench builds from the store, ignores the command's words, and exits
 * 0.
 */
#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "headless/selftest.hpp"

namespace trel::cli {

int CmdBench(config::Store& store, const Words&, Io& io) {
  Print(io, tui::Bench(store));
  return 0;
}

}  // namespace trel::cli
