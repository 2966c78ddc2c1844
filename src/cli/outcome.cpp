#include "cli/outcome.hpp"

#include <chrono>

#include "base/duration.hpp"
#include "base/json.hpp"
#include "base/time.hpp"
#include "cli/output.hpp"

namespace trel::cli {
namespace {

int64_t wholeMillis(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

std::string formatResult(const config::Device& device, const std::string& command,
                         const sshx::ExecResult& result) {
  std::string out = "→ " + device.Name + " · " + device.Addr() + "\n$ " + command + "\n";
  std::string_view body = result.Output;
  while (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  if (!body.empty()) {
    out.append(body);
    out += '\n';
  }
  out += "[" + result.Status + " · " + base::FormatDurationMS(result.Duration) + "]\n";
  return out;
}

void printResult(Io& io, const config::Device& device, const std::string& command,
                 const sshx::ExecResult& result) {
  Print(io, formatResult(device, command, result));
}

void printResultJSON(Io& io, const config::Device& device, const std::string& command,
                     const sshx::ExecResult& result) {
  base::JsonWriter w;
  w.BeginObject();
  w.Member("command", command);
  w.Member("device", device.Name);
  w.Member("durationMs", wholeMillis(result.Duration));
  w.Member("host", device.Addr());
  w.Member("output", result.Output);
  w.Member("status", result.Status);
  w.EndObject();
  PrintJSON(io, w);
}

void recordResult(config::Store& store, const config::Device& device, const std::string& command,
                  const std::string& source, const sshx::ExecResult& result) {
  config::HistoryEntry e;
  e.Time = base::Now();
  e.Device = device.Name;
  e.Host = device.Addr();
  e.Command = command;
  e.Source = source;
  e.Status = result.Status;
  e.DurationMS = wholeMillis(result.Duration);
  e.Output = result.Output;
  (void)store.AddHistory(std::move(e));
}

}  // namespace trel::cli
