// exec (run): one or more commands on one device, printed as text or as one
// JSON line per command, each recorded in the history.
#include "base/flagset.hpp"
#include "cli/commands.hpp"
#include "cli/devtarget.hpp"
#include "cli/outcome.hpp"
#include "cli/output.hpp"
#include "sshx/exec.hpp"
#include "sshx/sequence.hpp"

namespace trel::cli {

// targetFromFlags both parses the flags and resolves the device. When it yields no Target it has
// already reported the problem, so its exit status is passed back unchanged.
int CmdExec(config::Store& store, const Words& words, Io& io) {
  const config::Settings settings = store.GetSettings();
  base::FlagSet flags("exec");
  bool* json = flags.Bool("json", false, "print one JSON object per command result");
  TargetOutcome target = targetFromFlags(store, flags, words, io);
  if (!target.Target) return target.ExitStatus;
  const DeviceTarget& t = *target.Target;
  if (t.Commands.empty()) return Fail(io, "pass at least one --cmd");

  // Each result is printed and recorded as soon as it is handled, so a sequence's output follows
  // command order. Whether to record comes from the settings read once at the start.
  auto handle = [&](const std::string& command, const sshx::ExecResult& result) {
    if (*json) {
      printResultJSON(io, t.Device, command, result);
    } else {
      printResult(io, t.Device, command, result);
    }
    if (settings.RecordHistory()) recordResult(store, t.Device, command, "exec", result);
  };

  bool failed = false;
  std::optional<base::Error> err;
  // A lone command goes through Exec with the effective timeout. Two or more run as one sequence,
  // which is handed the raw timeout instead.
  if (t.Commands.size() == 1) {
    sshx::ExecReturn r =
        sshx::Exec(t.Device, t.Commands.front(), sshx::EffectiveTimeout(t.Timeout));
    handle(t.Commands.front(), r.Result);
    failed = r.Result.Status != "ok";
    err = std::move(r.Err);
  } else {
    sshx::SequenceReturn r = sshx::RunSequence(t.Device, t.Commands, t.Timeout);
    // The bound is the shorter of results and commands, so results a sequence never produced are
    // neither printed nor recorded.
    for (size_t i = 0; i < r.Results.size() && i < t.Commands.size(); ++i) {
      handle(t.Commands[i], r.Results[i]);
      if (r.Results[i].Status != "ok") failed = true;
    }
    err = std::move(r.Err);
  }
  // A transport error is reported after any printed results and forces exit status 1, even when
  // every result said "ok".
  if (err) {
    Fail(io, *err);
    failed = true;
  }
  return failed ? 1 : 0;
}

}  // namespace trel::cli
