/*
 * Runs the headless self-test on the store and prints its report. On error it returns Fail's
 * status; otherwise it prints a pass line and returns 0.
 */
#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "headless/selftest.hpp"

namespace trel::cli {

int CmdSelfTest(config::Store& store, const Words&, Io& io) {
  tui::SelfTestResult r = tui::SelfTest(store);
  Print(io, r.report);
  if (r.err) return Fail(io, *r.err);
  Print(io, "\nself-test passed\n");
  return 0;
}

}  // namespace trel::cli
