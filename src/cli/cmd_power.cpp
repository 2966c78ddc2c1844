// power: shut the monitored host down, reboot it, cancel a pending
// shutdown, or report what is pending and whether this install may act.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/flagset.hpp"
#include "base/json.hpp"
#include "base/quote.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "cli/stop_signals.hpp"
#include "cli/systarget.hpp"
#include "config/store.hpp"
#include "sysinfo/power.hpp"
#include "sysinfo/privilege.hpp"
#include "sysinfo/target.hpp"

namespace trel::cli {
namespace {

using namespace std::chrono_literals;

// "power status" gives the privilege check a little longer than the check's
// own default, for a remote host that is slow to dial.
constexpr auto kStatusCheckTimeout = 12s;

// Returned through Fail when the operation word is missing or not recognised.
constexpr const char* kUsage = "usage: tessarn-trel power shutdown|reboot|cancel|status [--in MIN] [--yes]";

// One line of standard input without its line feed; only the first few
// KiB are kept (the rest of an endless line is read and dropped).
std::string readAnswer(FILE* in) {
  // A null stream, end of input or an empty line all give an empty answer, which the confirmation
  // treats as a refusal.
  std::string line;
  if (in == nullptr) return line;
  for (int c; (c = std::fgetc(in)) != EOF && c != '\n';) {
    if (line.size() < 4096) line.push_back(static_cast<char>(c));
  }
  return line;
}

// RFC 3339 to the second, in the zone the time carries.
std::string formatAt(base::Time t) {
  if (t.IsZero()) return "";
  // Trims to the earlier whole second even before the epoch. For -1.5 s, the remainder
  // -500,000,000 becomes 500,000,000, and subtracting it gives -2 s.
  int64_t rem = t.unix_nanos % 1'000'000'000;
  if (rem < 0) rem += 1'000'000'000;
  t.unix_nanos -= rem;
  return base::FormatRFC3339(t);
}

int printPowerStatus(config::Store& store, const sysinfo::Target& target, bool json, Io& io) {
  // Both the schedule and the privilege queries run under one token, and the signal is checked
  // only after both have returned.
  StopOnSignal signals;
  const sysinfo::Schedule sched = sysinfo::ScheduledShutdown(target, signals.Token());
  const sysinfo::PrivilegeCheck chk =
      sysinfo::CheckPrivilege(target, store.GetSettings().SudoSecret, kStatusCheckTimeout, signals.Token());
  if (signals.Signal() != 0) return signals.ExitStatus();
  // The hint for an immediate shutdown, built with zero and empty remaining fields, shows what a
  // shutdown would run.
  const std::string planned = sysinfo::ScheduleHint({std::string(sysinfo::kActionShutdown), 0, ""});
  if (json) {
    base::JsonWriter w;
    w.BeginObject();
    w.Member("allowed", chk.OK);
    // "at" is empty when nothing is pending.
    w.Member("at", sched.Set ? formatAt(sched.At) : std::string());
    w.Member("detail", chk.Message);
    w.Member("host", target.String());
    w.Member("mode", sched.Mode);
    w.Member("pending", sched.Set);
    w.Member("planned", planned);
    w.Member("privilege", chk.Mode);
    w.EndObject();
    PrintJSON(io, w);
    // The exit status reflects privilege alone, 1 when this install cannot act, whatever is
    // pending.
    return chk.OK ? 0 : 1;
  }
  Print(io, fmt::format("host        {}\n", target.String()));
  Print(io, fmt::format("pending     {}\n", sched.Describe()));
  Print(io, fmt::format("privilege   {} — {}\n", chk.Mode, chk.Message));
  Print(io, fmt::format("planned     {}\n", planned));
  if (chk.OK) return 0;
  // The warning goes to standard error, so standard output holds only the report.
  PrintErr(io, "\nthis install cannot act: power, services and wi-fi changes will fail\n");
  return 1;
}

}  // namespace

int CmdPower(config::Store& store, const Words& words, Io& io) {
  Words rest = words;
  // With no operation word, op stays empty. Every comparison below is then false and the command
  // ends with the usage text.
  std::optional<std::string> op;
  if (!rest.empty() && !rest.front().starts_with("-")) {
    op = rest.front();
    rest.erase(rest.begin());
  }

  base::FlagSet flags("power");
  int* in = flags.Int("in", 0, "schedule the action this many minutes from now");
  std::string* message = flags.String("message", "", "wall message for logged-in users");
  bool* yes = flags.Bool("yes", false, "do not ask for confirmation");
  bool* json = flags.Bool("json", false, "print JSON (with 'status')");
  HostOutcome host = sysTarget(store, flags, rest, io);
  if (!host.Host) return host.ExitStatus;
  const sysinfo::Target& target = host.Host->Target;

  sysinfo::PowerRequest req;
  if (op == "off" || op == "halt" || op == "poweroff" || op == "shutdown") {
    req.Action = sysinfo::kActionShutdown;
  } else if (op == "reboot" || op == "restart") {
    req.Action = sysinfo::kActionReboot;
  } else if (op == "cancel") {
    req.Action = sysinfo::kActionCancel;
  } else if (op == "status" || op == "check" || op == "pending") {
    // Status returns before --in and --message are read, so those flags are ignored there.
    return printPowerStatus(store, target, *json, io);
  } else {
    return Fail(io, kUsage);
  }
  req.InMinutes = *in;
  req.Message = *message;

  // Only the first whitespace-separated word counts, in any letter case: "Yes please" proceeds and
  // "y" aborts. Aborting exits with 0.
  if (!*yes) {
    Print(io, fmt::format("about to {} on {}\n", req.Describe(), target.String()));
    Print(io, fmt::format("command: {}\n", sysinfo::ScheduleHint(req)));
    Print(io, "type 'yes' to continue: ");
    const std::string line = readAnswer(io.in);
    auto words_in = base::Fields(line);
    std::string answer = words_in.empty() ? "" : std::string(words_in.front());
    if (base::ToLowerASCII(base::TrimSpace(answer)) != "yes") {
      Print(io, "aborted\n");
      return 0;
    }
  }

  // Only now: a signal must still end the confirmation's read of standard
  // input.
  StopOnSignal signals;
  const sysinfo::ActionResult done =
      sysinfo::Power(target, req, store.GetSettings().SudoSecret, host.Host->Timeout, signals.Token());
  const std::string reply(base::TrimSpace(done.Res.Output));
  // The attempt is recorded before the signal check and whatever its error, so interrupted and
  // failed attempts also reach the history.
  sysinfo::RecordPower(store, target, req, done.Res, done.Err);
  if (signals.Signal() != 0) return signals.ExitStatus();

  // On error the host's reply is still shown on standard error, adjusted for that stream, before
  // the hint.
  if (done.Err) {
    PrintErr(io, fmt::format("error: {}\n", done.Err->text()));
    if (!reply.empty()) PrintErr(io, fmt::format("{}\n", ForStream(io.err, reply)));
    PrintErr(io,
             "\nwhat now?  tessarn-trel power status   shows what is pending and\n"
             "           whether this install is allowed to run it\n");
    return 1;
  }
  if (!reply.empty()) PrintOutside(io, reply + "\n");
  Print(io, req.Describe() + " accepted\n");
  // A cancel skips the follow-up query, since there is nothing new to show as pending.
  if (req.Action == sysinfo::kActionCancel) return 0;
  // After a shutdown or reboot the schedule is read again, and the pending line is printed only
  // when one is set.
  const sysinfo::Schedule sched = sysinfo::ScheduledShutdown(target, signals.Token());
  if (signals.Signal() != 0) return signals.ExitStatus();
  if (sched.Set) Print(io, "pending:  " + sched.Describe() + "\n");
  return 0;
}

}  // namespace trel::cli
