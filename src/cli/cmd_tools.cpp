// tools: list the diagnostic tools, or run one on a host and stream its
// output line by line.
#include <fmt/format.h>

#include <memory>
#include <stop_token>
#include <string>

#include "base/flagset.hpp"
#include "base/text.hpp"
#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "cli/stop_signals.hpp"
#include "cli/systarget.hpp"
#include "config/store.hpp"
#include "sysinfo/exec.hpp"
#include "base/plaintext.hpp"
#include "sysinfo/tools.hpp"

namespace trel::cli {
namespace {

void listTools(Io& io) {
  std::string out;
  for (const sysinfo::Tool& t : sysinfo::Tools()) {
    out += base::PadRight(t.ID, 12) + " " + base::PadRight(t.Label, 18) + " " +
           base::PadRight(t.ArgLabel.empty() ? "-" : t.ArgLabel, 14) + " " + t.Help + "\n";
  }
  Print(io, out);
}

}  // namespace

int CmdTools(config::Store& store, const Words& words, Io& io) {
  Words rest = words;
  std::string op = "list";
  if (!rest.empty() && !rest.front().starts_with("-")) {
    op = rest.front();
    rest.erase(rest.begin());
  }

  base::FlagSet flags("tools");
  std::string* tool = flags.String("tool", "", "tool id (see: tessarn-trel tools list)");
  std::string* arg = flags.String("arg", "", "tool argument (host, host:port, /24 prefix …)");
  HostOutcome host = sysTarget(store, flags, rest, io);
  if (!host.Host) return host.ExitStatus;
  const HostTarget& h = *host.Host;

  if (op == "list" || tool->empty()) {
    listTools(io);
    return 0;
  }

  StopOnSignal signals;
  sysinfo::ToolRun run = sysinfo::ExecuteTool(h.Target, *tool, *arg, h.Timeout);
  if (run.Err) return Fail(io, *run.Err);
  // A signal stops the stream as Stop does, so the final error reads as
  // that of a stopped command; one that came before the start stops it at
  // once.
  std::stop_callback on_signal(signals.Token(), [&run] { run.Stream->Stop(); });

  Print(io, fmt::format("$ {}  (on {})\n", run.Command, h.Target.String()));
  bool writing = true;
  while (std::optional<std::string> line = run.Stream->Lines().Recv()) {
    if (!writing) continue;
    Print(io, base::PlainText(*line) + "\n");
    if (std::ferror(io.out) != 0) {
      // Nobody reads our output any more: end the tool rather than let it run on.
      writing = false;
      run.Stream->Stop();
    }
  }
  std::optional<base::Error> final_err;
  if (std::optional<std::optional<base::Error>> v = run.Stream->Done().Recv()) final_err = *v;
  if (final_err) Fail(io, *final_err);
  if (signals.Signal() != 0) return signals.ExitStatus();
  return final_err || !writing ? 1 : 0;
}

}  // namespace trel::cli
