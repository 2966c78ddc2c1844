/*
 * Turns one command's result into a text block or a JSON line, and stores it in the history.
 * printResult filters only the device output for a terminal and then formats it, while the header
 * escapes its own texts. The JSON line and the history entry keep the raw output, and both round
 * the duration down to whole milliseconds.
 */
#include "cli/outcome.hpp"

#include <chrono>

#include "base/duration.hpp"
#include "base/json.hpp"
#include "base/quote.hpp"
#include "base/time.hpp"
#include "cli/output.hpp"

namespace trel::cli {
namespace {

// duration_cast truncates toward zero, so 1999.9 ms becomes 1999.
int64_t wholeMillis(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

std::string formatResult(const config::Device& device, const std::string& command,
                         const sshx::ExecResult& result) {
  // The header's texts may come from the data file: shown without control
  // characters. The output itself is the device's, as it sent it (the
  // caller filters it for a terminal).
  std::string out = "→ " + base::QuoteIfControl(device.Name) + " · " + base::QuoteIfControl(device.Addr()) +
                    "\n$ " + base::QuoteIfControl(command) + "\n";
  // Only trailing line feeds are trimmed, so "up\n\n" prints as "up" plus one newline. Output made
  // only of line feeds prints no body line at all.
  std::string_view body = result.Output;
  while (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  if (!body.empty()) {
    out.append(body);
    out += '\n';
  }
  out += "[" + result.Status + " · " + base::FormatDurationMS(result.Duration) + "]\n";
  return out;
}

std::string formatTestOutcome(const config::Device& device, const base::Result<std::string>& outcome) {
  const std::string who = base::QuoteIfControl(device.Name) + " (" + base::QuoteIfControl(device.Addr()) + "): ";
  if (!outcome.ok()) return "✗ " + who + base::QuoteIfControl(outcome.error().text()) + "\n";
  return "✓ " + who + base::QuoteIfControl(*outcome) + "\n";
}

void printResult(Io& io, const config::Device& device, const std::string& command,
                 const sshx::ExecResult& result) {
  // Works on a copy, so the caller's result keeps its raw bytes for the JSON and history paths.
  sshx::ExecResult shown = result;
  shown.Output = ForStream(io.out, result.Output);
  Print(io, formatResult(device, command, shown));
}

void printResultJSON(Io& io, const config::Device& device, const std::string& command,
                     const sshx::ExecResult& result) {
  base::JsonWriter w;
  w.BeginObject();
  w.Member("command", command);
  w.Member("device", device.Name);
  // The members are written in alphabetical order, matching the field list in the declaration.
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
  // This is the time of recording, taken after the run has finished, not when it started.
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
