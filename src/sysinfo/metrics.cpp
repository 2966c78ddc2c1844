#include "sysinfo/metrics.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "base/fd.hpp"
#include "base/json.hpp"
#include "config/files.hpp"

namespace trel::sysinfo {
namespace {

// Round half up to two decimals; a value too large for cents stays as it is.
double round2(double v) {
  if (!std::isfinite(v)) return 0;
  const double scaled = v * 100 + 0.5;
  if (!(std::fabs(scaled) < 9e15)) return v;
  return std::trunc(scaled) / 100;
}

// The directory part of a path: "." without a slash, "/" for a file at the
// root; not cleaned further (mkdir treats "a//b" and "a/b" alike).
std::string dirOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The time in RFC 3339 with whole seconds and the local zone offset.
std::string wholeSeconds(base::Time t) {
  t.unix_nanos -= ((t.unix_nanos % 1000000000) + 1000000000) % 1000000000;
  return base::FormatRFC3339(t);
}

}  // namespace

void writeDisks(base::JsonWriter& w, const std::vector<Disk>& disks, SampleJSON form) {
  const bool metrics = form == SampleJSON::kMetrics;
  w.BeginArray();
  for (const Disk& d : disks) {
    w.BeginObject();
    w.Member("mount", d.Mount);
    w.Member("usedKB", d.UsedKB);
    w.Member("availKB", d.AvailKB);
    w.Member("percent", metrics ? round2(d.Pct * 100) : d.Pct * 100);
    w.EndObject();
  }
  w.EndArray();
}

void writeNets(base::JsonWriter& w, const std::vector<NetIface>& nets, SampleJSON form) {
  const bool metrics = form == SampleJSON::kMetrics;
  w.BeginArray();
  for (const NetIface& n : nets) {
    w.BeginObject();
    w.Member("name", n.Name);
    if (!n.Addr.empty()) w.Member("addr", n.Addr);
    w.Member("state", n.State);
    w.Member("rxBytesPerSec", metrics ? round2(n.RxRate) : n.RxRate);
    w.Member("txBytesPerSec", metrics ? round2(n.TxRate) : n.TxRate);
    if (metrics) {
      w.Member("rxBytes", n.RxBytes);
      w.Member("txBytes", n.TxBytes);
    }
    w.EndObject();
  }
  w.EndArray();
}

void writeTopProcs(base::JsonWriter& w, const std::vector<Proc>& procs, SampleJSON form) {
  w.BeginArray();
  for (size_t i = 0; i < procs.size() && i < kReportedProcs; ++i) {
    const Proc& p = procs[i];
    w.BeginObject();
    w.Member("pid", p.PID);
    w.Member("name", p.Name);
    w.Member("cpuPercent", p.CPU);
    w.Member("memPercent", p.Mem);
    if (form == SampleJSON::kMetrics) w.Member("rssKB", p.RSSKB);
    w.EndObject();
  }
  w.EndArray();
}

std::string metricLine(const Snapshot& s) {
  const HealthReport h = s.Health();
  base::JsonWriter w;
  w.BeginObject();
  w.Member("time", wholeSeconds(s.At));
  w.Member("target", s.Target);
  if (!s.Host.empty()) w.Member("host", s.Host);
  if (!s.Kernel.empty()) w.Member("kernel", s.Kernel);
  w.Member("uptimeSec", s.UptimeSec);
  if (s.HasCPUPct) w.Member("cpuPercent", round2(s.CPUPct));
  w.Member("load1", s.Load1);
  w.Member("load5", s.Load5);
  w.Member("load15", s.Load15);
  if (s.HasTemp) w.Member("tempC", round2(s.TempC));
  if (s.CurFreqMHz != 0) w.Member("freqMHz", s.CurFreqMHz);
  if (s.HasThrottle) {
    w.Key("throttled");
    w.Uint(s.Throttle);
  }
  w.Member("memUsedKB", s.Mem.UsedKB);
  w.Member("memTotalKB", s.Mem.TotalKB);
  w.Member("memPercent", round2(s.Mem.Pct * 100));
  w.Member("swapUsedKB", s.Swap.UsedKB);
  if (!s.Disks.empty()) {
    w.Key("disks");
    writeDisks(w, s.Disks, SampleJSON::kMetrics);
  }
  if (!s.Nets.empty()) {
    w.Key("nets");
    writeNets(w, s.Nets, SampleJSON::kMetrics);
  }
  if (!s.Procs.empty()) {
    w.Key("top");
    writeTopProcs(w, s.Procs, SampleJSON::kMetrics);
  }
  w.Member("failedUnits", s.FailedServices);
  w.Member("health", SeverityWord(h.Level));
  w.Key("findings");
  w.BeginArray();
  for (const Finding& f : h.Findings) w.String(std::string(SeverityWord(f.Level)) + ": " + f.Text);
  if (s.Err) w.String("error: " + s.Err->text());
  w.EndArray();
  w.EndObject();
  return w.Take();
}

base::Status AppendMetricsLog(const std::string& path, const Snapshot* snap) {
  if (path.empty() || snap == nullptr) return {};
  const std::string dir = dirOf(path);
  if (dir != "." && dir != "/") TREL_RETURN_IF_ERROR(config::MakeDirs(dir));
  std::string line = metricLine(*snap);
  line += '\n';
  // A planted link or FIFO in the log's place is refused, not written through.
  TREL_ASSIGN_OR_RETURN(base::UniqueFd f, config::OpenAppendFile(path));
  // One write: with O_APPEND the kernel places the whole line at the end,
  // so lines of several writers never interleave.
  ssize_t n = 0;
  do {
    n = ::write(f.get(), line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  const int werr = errno;
  f.reset();
  if (n < 0) return base::Error::FromErrno("write " + path, werr);
  if (static_cast<size_t>(n) != line.size()) return base::Errorf("write {}: short write", path);
  return {};
}

}  // namespace trel::sysinfo
