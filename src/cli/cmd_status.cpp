// status: one sample of a host (this machine, an inventory device or an
// ad-hoc SSH host) as a text report or one JSON object, optionally logged;
// the exit status carries the health level. With --watch it samples until
// interrupted.
#include <signal.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/flagset.hpp"
#include "base/json.hpp"
#include "base/quote.hpp"
#include "base/text.hpp"
#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "cli/stop_signals.hpp"
#include "cli/systarget.hpp"
#include "config/store.hpp"
#include "sysinfo/health.hpp"
#include "sysinfo/metrics.hpp"
#include "sysinfo/sampler.hpp"
#include "sysinfo/snapshot.hpp"
#include "sysinfo/target.hpp"
#include "sysinfo/units.hpp"

namespace trel::cli {
namespace {

// ASCII-only uppercasing. Bytes outside a–z, including UTF-8 sequences, pass through unchanged, so
// the result does not depend on the locale.
std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// An empty field shows as an em dash, so a value column never reads blank.
std::string orDash(const std::string& s) { return s.empty() ? "—" : s; }

// The throttle flags of the word, since-boot ones marked, or "none".
std::string throttleText(uint64_t word) {
  // Joins the labels in the order DecodeThrottle yields them. A bit whose Now is false gets "
  // (earlier)", e.g. "A, B (earlier)". Empty output becomes "none".
  std::string out;
  for (const sysinfo::ThrottleBit& b : sysinfo::DecodeThrottle(word)) {
    if (!out.empty()) out += ", ";
    out += b.Lbl;
    if (!b.Now) out += " (earlier)";
  }
  return out.empty() ? "none" : out;
}

// Builds the text report one line at a time. Host, uptime, cpu, memory, services and health lines
// always appear; model, os, temperature, frequency, throttle, swap and process lines appear only
// when the snapshot has them.
std::string formatStatus(const sysinfo::Snapshot& s) {
  // Health is computed once and reused for the level line and the findings beneath it.
  const sysinfo::HealthReport h = s.Health();
  std::string out;
  auto line = [&out](std::string text) { out += text; };
  line(fmt::format("host        {}\n", orDash(s.Host)));
  if (!s.Model.empty()) line(fmt::format("model       {}\n", s.Model));
  if (!s.Distro.empty()) line(fmt::format("os          {} ({})\n", s.Distro, s.Kernel));
  line(fmt::format("uptime      {}\n", s.Uptime()));
  // CPU percent prints "n/a" when not measured; otherwise one decimal, e.g. 12.34 prints as
  // "12.3%". Loads always get two decimals.
  line(fmt::format("cpu         {} · load {:.2f} {:.2f} {:.2f} · {} cores\n",
                   s.HasCPUPct ? fmt::format("{:.1f}%", s.CPUPct) : "n/a", s.Load1, s.Load5, s.Load15, s.Cores));
  if (s.HasTemp) line(fmt::format("temperature {:.1f}°C\n", s.TempC));
  // Either known frequency is enough to print the line; the unknown one then shows as 0.
  if (s.CurFreqMHz > 0 || s.MaxFreqMHz > 0) {
    line(fmt::format("frequency   {:.0f} / {:.0f} MHz ({})\n", s.CurFreqMHz, s.MaxFreqMHz, orDash(s.Governor)));
  }
  if (s.HasThrottle) line(fmt::format("throttle    {}\n", throttleText(s.Throttle)));
  // Mem.Pct is a fraction, so 0.42 prints as "42%". Disk Pct below is scaled the same way.
  line(fmt::format("memory      {} / {} ({:.0f}%)\n", sysinfo::HumanKB(s.Mem.UsedKB), sysinfo::HumanKB(s.Mem.TotalKB),
                   s.Mem.Pct * 100));
  if (s.Swap.TotalKB > 0) {
    line(fmt::format("swap        {} / {}\n", sysinfo::HumanKB(s.Swap.UsedKB), sysinfo::HumanKB(s.Swap.TotalKB)));
  }
  for (const sysinfo::Disk& d : s.Disks) {
    line(fmt::format("disk {} {} free of {} ({:.0f}% used)\n", base::PadRight(d.Mount, 8), sysinfo::HumanKB(d.AvailKB),
                     sysinfo::HumanKB(d.SizeKB), d.Pct * 100));
  }
  for (const sysinfo::NetIface& n : s.Nets) {
    line(fmt::format("net  {} {} {} {} in / {} out\n", base::PadRight(n.Name, 8), base::PadRight(orDash(n.Addr), 18),
                     base::PadRight(n.State, 4), sysinfo::HumanRate(n.RxRate), sysinfo::HumanRate(n.TxRate)));
  }
  if (!s.Procs.empty()) {
    line("top processes by CPU\n");
    // At most kReportedProcs rows, in the order the snapshot holds them.
    for (size_t i = 0; i < s.Procs.size() && i < sysinfo::kReportedProcs; ++i) {
      const sysinfo::Proc& p = s.Procs[i];
      line(fmt::format("            {} pid {:<7} cpu {:5.1f}%  mem {:4.1f}%\n", base::PadRight(p.Name, 18), p.PID,
                       p.CPU, p.Mem));
    }
  }
  line(fmt::format("services    {} running · {} failed\n", s.RunningServices, s.FailedServices));
  for (const sysinfo::ServiceRef& u : s.FailedUnits) line(fmt::format("            failed: {}\n", u.Unit));
  line(fmt::format("health      {}\n", upper(std::string(sysinfo::SeverityWord(h.Level)))));
  for (const sysinfo::Finding& f : h.Findings) line(fmt::format("            {} {}\n", upper(std::string(sysinfo::SeverityWord(f.Level))), f.Text));
  // A collection error prints after the report rather than replacing it, so a partial sample still
  // shows what was gathered.
  if (s.Err) line(fmt::format("error       {}\n", s.Err->text()));
  return out;
}

// The sample as one JSON object. Unlike the text report, absent data drops its key instead of
// showing a dash. Target, uptime, cores, load, memory, swap, services and health are always
// written.
base::JsonWriter statusJSON(const sysinfo::Snapshot& s) {
  const sysinfo::HealthReport h = s.Health();
  base::JsonWriter w;
  w.BeginObject();
  w.Member("target", s.Target);
  if (!s.Host.empty()) w.Member("host", s.Host);
  if (!s.Kernel.empty()) w.Member("kernel", s.Kernel);
  if (!s.Distro.empty()) w.Member("distro", s.Distro);
  if (!s.Model.empty()) w.Member("model", s.Model);
  w.Member("uptimeSec", s.UptimeSec);
  w.Member("cores", s.Cores);
  if (s.HasCPUPct) w.Member("cpuPercent", s.CPUPct);
  w.Key("load");
  w.BeginArray();
  w.Double(s.Load1);
  w.Double(s.Load5);
  w.Double(s.Load15);
  w.EndArray();
  if (s.HasTemp) w.Member("tempC", s.TempC);
  // Only the current frequency is written, and only when it is nonzero.
  if (s.CurFreqMHz != 0) w.Member("freqMHz", s.CurFreqMHz);
  w.Member("memUsedKB", s.Mem.UsedKB);
  w.Member("memTotalKB", s.Mem.TotalKB);
  w.Member("memPercent", s.Mem.Pct * 100);
  // swapPercent is written even on a host without swap, scaled like memPercent.
  w.Member("swapPercent", s.Swap.Pct * 100);
  if (!s.Disks.empty()) {
    w.Key("disks");
    sysinfo::writeDisks(w, s.Disks, sysinfo::SampleJSON::kStatus);
  }
  if (!s.Nets.empty()) {
    w.Key("nets");
    sysinfo::writeNets(w, s.Nets, sysinfo::SampleJSON::kStatus);
  }
  if (!s.Procs.empty()) {
    w.Key("topProcesses");
    sysinfo::writeTopProcs(w, s.Procs, sysinfo::SampleJSON::kStatus);
  }
  w.Key("services");
  w.BeginObject();
  w.Member("running", s.RunningServices);
  w.Member("failed", s.FailedServices);
  if (!s.FailedUnits.empty()) {
    w.Key("failedUnits");
    w.BeginArray();
    for (const sysinfo::ServiceRef& u : s.FailedUnits) {
      w.BeginObject();
      // These members use capitalised keys, unlike the rest of the object.
      w.Member("Unit", u.Unit);
      w.Member("State", u.State);
      w.EndObject();
    }
    w.EndArray();
  }
  w.EndObject();
  if (s.HasThrottle) {
    w.Key("throttled");
    // The throttle word is written raw, not decoded into labels as the text report does.
    w.Uint(s.Throttle);
  }
  w.Member("health", sysinfo::SeverityWord(h.Level));
  if (!h.Findings.empty()) {
    w.Key("findings");
    w.BeginArray();
    // Each finding is one string: severity word, a colon and a space, then the text.
    for (const sysinfo::Finding& f : h.Findings) w.String(std::string(sysinfo::SeverityWord(f.Level)) + ": " + f.Text);
    w.EndArray();
  }
  if (s.Err) w.Member("error", s.Err->text());
  w.EndObject();
  return w;
}

void printSample(Io& io, const sysinfo::Snapshot& s, bool json) {
  if (json) PrintJSON(io, statusJSON(s));
  else Print(io, formatStatus(s));
}

// Maps health to exit status: Crit gives 2, Warn gives 1, and OK or any value outside the enum
// gives 0.
int exitStatus(sysinfo::Severity level) {
  switch (level) {
    case sysinfo::Severity::Crit:
      return 2;
    case sysinfo::Severity::Warn:
      return 1;
    case sysinfo::Severity::OK:
      break;
  }
  return 0;
}

}  // namespace

int CmdStatus(config::Store& store, const Words& words, Io& io) {
  base::FlagSet flags("status");
  bool* json = flags.Bool("json", false, "print JSON");
  int* watch = flags.Int("watch", 0, "repeat every N seconds until interrupted");
  std::string* logFile = flags.String("log-file", "", "append samples to this file (JSONL)");
  bool* log = flags.Bool("log", false, "append samples to <logDir>/metrics.jsonl");
  HostOutcome target = sysTarget(store, flags, words, io);
  if (!target.Host) return target.ExitStatus;

  sysinfo::Sampler sampler;
  sampler.SetTimeout(target.Host->Timeout);
  std::string logPath;
  // --log writes metrics.jsonl into the LogDir setting, or into the store's directory when that is
  // empty. A trailing slash is not doubled, e.g. "/var/log/" and "/var/log" both give
  // /var/log/metrics.jsonl.
  if (*log) {
    std::string dir = store.GetSettings().LogDir;
    if (dir.empty()) dir = store.Dir();
    logPath = base::HasSuffix(dir, "/") ? dir + "metrics.jsonl" : dir + "/metrics.jsonl";
  }
  // --log-file wins when both flags are given; with neither, the log path stays empty.
  if (!logFile->empty()) logPath = *logFile;
  sampler.SetLogPath(logPath);

  const sysinfo::Target& host = target.Host->Target;
  // A signal ends the collector run under way (and a watch's sleep); an
  // interrupted sample is not printed.
  StopOnSignal signals;
  // A --watch of 0 or less takes a single sample, and that sample's health level becomes the exit
  // status.
  if (*watch <= 0) {
    auto snap = sampler.Sample(host, signals.Token());
    if (signals.Signal() != 0) return signals.ExitStatus();
    printSample(io, *snap, *json);
    return exitStatus(snap->Health().Level);
  }
  // Watch mode never returns a health level; it ends only on a signal or a failed write.
  while (true) {
    auto snap = sampler.Sample(host, signals.Token());
    if (signals.Signal() != 0) return signals.ExitStatus();
    printSample(io, *snap, *json);
    Print(io, "\n");
    // SIGPIPE is ignored: a reader that went away (status --watch 1 | head)
    // shows as a write error, and ends the watch as the signal would.
    if (std::ferror(io.out)) return 128 + SIGPIPE;
    // A true return from SleepFor is taken as interruption and ends the watch with the signal's
    // status.
    if (signals.SleepFor(std::chrono::seconds(*watch))) return signals.ExitStatus();
  }
}

}  // namespace trel::cli
