#include "sysinfo/collect.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/plaintext.hpp"
#include "base/text.hpp"
#include "config/types.hpp"
#include "sshx/exec.hpp"
#include "sysinfo/defaults.hpp"
#include "sysinfo/exec.hpp"
#include "sysinfo/localcmd.hpp"
#include "sysinfo/localcollect.hpp"

namespace trel::sysinfo {

namespace {

// What a remote run printed, as a report: from its first "host " line on;
// without one an error "collector failed (STATUS)", with the first line
// printed when there is one.
ScriptOutput remoteReport(std::string output, std::string_view status) {
  // The report begins at its host line; what a login printed before it (a
  // banner, a setlocale warning, an echo in a start-up file) is not ours.
  const size_t at = base::HasPrefix(output, "host ") ? 0 : output.find("\nhost ");
  if (at != std::string::npos) {
    output.erase(0, at == 0 ? 0 : at + 1);
    return {std::move(output), std::nullopt};
  }
  // No host line at all: whatever the shell printed is no sample.
  const std::string first(base::TrimSpace(std::string_view(output).substr(0, output.find('\n'))));
  base::Error err = first.empty() ? base::Errorf("collector failed ({})", status)
                                  : base::Errorf("collector failed ({}): {}", status,
                                                 base::PlainText(first.substr(0, 200)));
  return {std::move(output), std::move(err)};
}

}  // namespace

ScriptOutput runLocalScript(std::chrono::nanoseconds timeout, std::stop_token stop) {
  return runLocalShell(CollectorScript(), timeout, std::move(stop));
}

ScriptOutput runLocalShell(std::string_view script, std::chrono::nanoseconds timeout, std::stop_token stop) {
  const std::optional<std::string> sh = findShell();
  if (!sh) return {"", base::Error("the local shell is unavailable on this platform")};

  std::string out;
  const LocalExit ex = runLocal(
      *sh, std::string(script), "", base::Clock::now() + timeout, stop,
      [&out](std::string_view d) { out.append(d.substr(0, std::min(d.size(), kMaxCollectorOutput - out.size()))); },
      LocalStderr::kDiscarded);

  if (ex.Stopped) return {"", canceledError()};
  std::optional<base::Error> err;
  if (ex.TimedOut) {
    err = base::Error(fmt::format("collector timed out after {}s",
                                  std::chrono::duration_cast<std::chrono::seconds>(timeout).count()),
                      base::ErrorKind::kTimeout);
  } else {
    err = ex.Err();
  }
  // Partial output (a run killed at its deadline after printing) counts.
  if (err && out.empty()) return {"", err};
  return {std::move(out), std::nullopt};
}

ScriptOutput runScript(const Target& target, std::chrono::nanoseconds timeout, std::stop_token stop) {
  // This machine is read in-process; the script is the text for the others.
  if (target.IsLocal()) return collectLocal(timeout, std::move(stop));
  const config::Device& dev = *target.Device;
  if (config::IsNetworkDevice(dev)) {
    return {"", base::Errorf("{} is a network device — system metrics need a shell (server/pi type)", dev.Name)};
  }
  const std::string command = "LC_ALL=C sh -c " + shellQuote(CollectorScript());
  sshx::ExecReturn r = sshx::Exec(dev, command, timeout, stop);
  if (stop.stop_requested()) return {"", canceledError()};
  if (r.Err) return {std::move(r.Result.Output), std::move(r.Err)};
  return remoteReport(std::move(r.Result.Output), r.Result.Status);
}

}  // namespace trel::sysinfo
