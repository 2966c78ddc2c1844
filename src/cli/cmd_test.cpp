// test: whether a device answers.
#include "base/flagset.hpp"
#include "cli/commands.hpp"
#include "cli/devtarget.hpp"
#include "cli/outcome.hpp"
#include "cli/output.hpp"
#include "sshx/sequence.hpp"

namespace trel::cli {

// Resolves the target, calls TestDevice once, and prints the outcome whether it worked or not.
// Returns 0 on success, 1 otherwise.
int CmdTest(config::Store& store, const Words& words, Io& io) {
  base::FlagSet flags("test");
  TargetOutcome target = targetFromFlags(store, flags, words, io);
  if (!target.Target) return target.ExitStatus;
  const config::Device& d = target.Target->Device;
  const base::Result<std::string> r = sshx::TestDevice(d, target.Target->Timeout);
  Print(io, formatTestOutcome(d, r));
  return r.ok() ? 0 : 1;
}

}  // namespace trel::cli
