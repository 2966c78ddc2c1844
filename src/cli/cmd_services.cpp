// services: list the systemd services of a host, show one's status or
// journal, or start, stop or otherwise change one.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "base/flagset.hpp"
#include "base/json.hpp"
#include "base/quote.hpp"
#include "base/text.hpp"
#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "cli/stop_signals.hpp"
#include "cli/systarget.hpp"
#include "config/store.hpp"
#include "base/plaintext.hpp"
#include "sysinfo/services.hpp"

namespace trel::cli {
namespace {

// The operations passed on to ServiceAction. Any op outside these and list, ls, status, logs and
// journal is refused before the host is contacted.
constexpr std::array<std::string_view, 8> kActionWords = {"start",   "stop", "restart", "reload",
                                                          "enable", "disable", "mask",  "unmask"};

// One table line: unit, state and enabled padded to widths 40, 9 and 8, single spaces between
// them, then the description unpadded.
std::string row(std::string_view unit, std::string_view state, std::string_view enabled, std::string_view desc) {
  return base::PadRight(unit, 40) + " " + base::PadRight(state, 9) + " " + base::PadRight(enabled, 8) + " " +
         std::string(desc) + "\n";
}

// Fetches every unit once and filters here. With failed_only, only units whose State() is exactly
// "failed" are kept.
int listServices(const HostTarget& host, bool failed_only, bool json, Io& io) {
  StopOnSignal signals;
  auto listed = sysinfo::ListServices(host.Target, host.Timeout, signals.Token());
  // A signal during the fetch outweighs its result, so an interrupted listing prints nothing and
  // exits with the signal's status.
  if (signals.Signal() != 0) return signals.ExitStatus();
  if (!listed.ok()) return Fail(io, listed.error());
  std::vector<sysinfo::Service> units;
  for (sysinfo::Service& s : *listed) {
    // Units are moved out of the listing, which is not read after this loop.
    if (!failed_only || s.State() == "failed") units.push_back(std::move(s));
  }
  // JSON mode prints one object per unit, keys in alphabetical order, and prints nothing when no
  // unit matched.
  if (json) {
    for (const sysinfo::Service& s : units) {
      base::JsonWriter w;
      w.BeginObject();
      w.Member("active", s.Active);
      w.Member("description", s.Description);
      w.Member("enabled", s.Enabled);
      w.Member("state", s.State());
      w.Member("sub", s.Sub);
      w.Member("unit", s.Unit);
      w.EndObject();
      PrintJSON(io, w);
    }
    return 0;
  }
  std::string out = row("UNIT", "STATE", "ENABLED", "DESCRIPTION");
  for (const sysinfo::Service& s : units) {
    out += row(s.Unit, s.State(), s.Enabled ? "enabled" : "-", s.Description);
  }
  // The header line still prints when nothing matched, followed by this notice.
  if (units.empty()) out += "no services matched\n";
  Print(io, out);
  return 0;
}

}  // namespace

int CmdServices(config::Store& store, const Words& words, Io& io) {
  Words rest = words;
  std::string op = "list";
  // The first word is the operation unless it starts with "-", so "services --unit x" lists rather
  // than acts.
  if (!rest.empty() && !rest.front().starts_with("-")) {
    op = rest.front();
    rest.erase(rest.begin());
  }

  base::FlagSet flags("services");
  std::string* unit = flags.String("unit", "", "unit name (with .service)");
  int* lines = flags.Int("lines", 60, "journal lines for 'logs'");
  bool* json = flags.Bool("json", false, "print JSON");
  bool* failed = flags.Bool("failed", false, "only units in the failed state");
  HostOutcome host = sysTarget(store, flags, rest, io);
  if (!host.Host) return host.ExitStatus;
  const HostTarget& h = *host.Host;

  // Listing never needs --unit; --failed and --json only matter on this path.
  if (op == "list" || op == "ls") return listServices(h, *failed, *json, io);

  const bool is_action = std::find(kActionWords.begin(), kActionWords.end(), op) != kActionWords.end();
  // The operation is checked before --unit, so an unknown operation is reported even when no unit
  // was given.
  if (op != "status" && op != "logs" && op != "journal" && !is_action) {
    return Fail(io, "unknown services operation " + base::Quote(op));
  }
  if (unit->empty()) return Fail(io, "pass --unit NAME");

  StopOnSignal signals;
  if (op == "status" || op == "logs" || op == "journal") {
    // The host's status and journal text is shown as the host wrote it;
    // on a terminal without what would steer it.
    auto text = op == "status" ? sysinfo::ServiceStatus(h.Target, *unit, h.Timeout, signals.Token())
                               : sysinfo::ServiceLogs(h.Target, *unit, *lines, h.Timeout, signals.Token());
    // The signal is checked before the result, so a text cut short by an interruption is never
    // printed.
    if (signals.Signal() != 0) return signals.ExitStatus();
    if (!text.ok()) return Fail(io, text.error());
    PrintOutside(io, *text);
    return 0;
  }

  // The stored sudo secret goes along with every action. The same signal-first rule applies to the
  // result.
  const sysinfo::ActionResult done =
      sysinfo::ServiceAction(h.Target, *unit, op, store.GetSettings().SudoSecret, h.Timeout, signals.Token());
  if (signals.Signal() != 0) return signals.ExitStatus();
  if (done.Err) return Fail(io, *done.Err);
  // The action's output is trimmed and reduced to plain text. When it is empty, only the
  // confirmation prints, e.g. "restart nginx.service ok".
  const std::string reply = base::PlainText(base::TrimSpace(done.Res.Output));
  if (!reply.empty()) Print(io, reply + "\n");
  Print(io, fmt::format("{} {} ok\n", op, *unit));
  return 0;
}

}  // namespace trel::cli
