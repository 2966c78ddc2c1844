/*
 * Turns one collector run per call into a finished snapshot and keeps per-host state between
 * calls. Sample runs the collector without holding the lock, parses its output, then compares the
 * raw CPU, network and process counters with those stored for the same target to derive a CPU
 * percentage, interface rates and a process ranking through topProcs. Under the lock it then
 * stores the new counters, appends to the host's bounded value histories and reads the log path;
 * the metrics log is written after the lock is released. Every access to the shared maps and
 * settings goes through hold(), which also counts how often the lock is taken.
 */
#include "sysinfo/sampler.hpp"

#include <algorithm>
#include <limits>

#include "sysinfo/exec.hpp"
#include "sysinfo/metrics.hpp"
#include "sysinfo/parse.hpp"

namespace trel::sysinfo {
namespace {

// a - b, or false when a hostile counter would overflow.
bool diff(int64_t a, int64_t b, int64_t& out) { return !__builtin_sub_overflow(a, b, &out); }

// Keeps only the newest kHistory values, dropping from the front; a series seeded longer than that
// is cut back on its next append.
void append(std::vector<double>& series, double v) {
  series.push_back(v);
  if (series.size() > Sampler::kHistory) series.erase(series.begin(), series.end() - Sampler::kHistory);
}

}  // namespace

RankedProcs topProcs(const procTable* prev, const procTable& cur, int64_t pages_kb, int64_t d_total, int cores,
                     int shell_pid, size_t limit, int64_t total_mem_kb) {
  RankedProcs r;
  if (cur.empty()) return r;
  // A page size that is not positive is taken as 4 KB.
  if (pages_kb <= 0) pages_kb = 4;
  // CPU shares need both a non-empty previous table and a positive total interval; otherwise no
  // process gets a CPU figure and the ranking falls back to memory.
  r.HaveCPU = d_total > 0 && prev != nullptr && !prev->empty();
  // d_total counts the ticks of all cores, so scaling by 100 per core gives percent of one core:
  // with 4 cores, d_total 400 and a process delta of 50, the share is 50 * 400 / 400 = 50 %.
  const double cpuScale = 100.0 * std::max(cores, 1);
  r.Procs.reserve(cur.size());
  for (const auto& [pid, pc] : cur) {
    // The collector's own shell is always left out; its children are left out only when the shell
    // PID is 1 or above.
    if (pid == shell_pid) continue;
    if (shell_pid >= 1 && pc.ppid == shell_pid) continue;
    Proc p;
    p.PID = pid;
    p.Name = pc.name;
    int64_t rss = 0;
    // An overflowing page product gives 0 KB rather than a wrapped size.
    p.RSSKB = __builtin_mul_overflow(pc.rssPages, pages_kb, &rss) ? 0 : rss;
    if (total_mem_kb > 0) p.Mem = static_cast<double>(p.RSSKB) * 100 / static_cast<double>(total_mem_kb);
    if (r.HaveCPU) {
      // A process that is new since the last sample, or whose counters overflow or went backwards,
      // gets no CPU figure.
      if (const procCounter* then = findProc(*prev, pid)) {
        int64_t now = 0;
        int64_t before = 0;
        int64_t d = 0;
        if (!__builtin_add_overflow(pc.u, pc.s, &now) && !__builtin_add_overflow(then->u, then->s, &before) &&
            diff(now, before, d) && d >= 0) {
          p.CPU = static_cast<double>(d) * cpuScale / static_cast<double>(d_total);
        }
      }
    }
    r.Procs.push_back(std::move(p));
  }
  if (r.HaveCPU) {
    std::sort(r.Procs.begin(), r.Procs.end(), [](const Proc& a, const Proc& b) {
      if (a.CPU != b.CPU) return a.CPU > b.CPU;
      if (a.RSSKB != b.RSSKB) return a.RSSKB > b.RSSKB;
      // The PID breaks ties, so processes with equal figures keep the same order from one sample
      // to the next.
      return a.PID < b.PID;
    });
  } else {
    std::sort(r.Procs.begin(), r.Procs.end(), [](const Proc& a, const Proc& b) {
      if (a.RSSKB != b.RSSKB) return a.RSSKB > b.RSSKB;
      return a.PID < b.PID;
    });
  }
  if (r.Procs.size() > limit) r.Procs.resize(limit);
  return r;
}

Sampler::Sampler() : Sampler(Runner(runScript)) {}

Sampler::Sampler(Runner run) : run_(std::move(run)) {}

// The plain runner is wrapped to ignore the stop token, so with it a stop takes effect only once
// the collector returns.
Sampler::Sampler(PlainRunner run)
    : run_([run = std::move(run)](const Target& t, std::chrono::nanoseconds timeout, std::stop_token) {
        return run(t, timeout);
      }) {}

std::shared_ptr<Sampler> NewSampler() { return std::make_shared<Sampler>(); }

std::unique_lock<std::mutex> Sampler::hold() const {
  // Counted before locking, so Locks() also includes calls still waiting for the mutex.
  locks_.fetch_add(1, std::memory_order_relaxed);
  return std::unique_lock(mu_);
}

void Sampler::SetTimeout(std::chrono::nanoseconds t) {
  const auto lock = hold();
  timeout_ = t;
}

std::chrono::nanoseconds Sampler::Timeout() const {
  const auto lock = hold();
  return timeout_;
}

void Sampler::SetLogPath(std::string path) {
  const auto lock = hold();
  logPath_ = std::move(path);
}

std::string Sampler::LogPath() const {
  const auto lock = hold();
  return logPath_;
}

std::shared_ptr<Snapshot> Sampler::Sample(const Target& target, std::stop_token stop) {
  std::chrono::nanoseconds timeout;
  {
    // The time-out is copied under the lock, which is released before the collector runs, so a
    // slow host does not block the other methods.
    const auto lock = hold();
    timeout = timeout_;
  }
  timeout = OrDefault(timeout, kCollectorTimeout);

  ScriptOutput run = run_(target, timeout, stop);
  // A stopped run is not parsed and touches neither counters, histories nor the log.
  if (stop.stop_requested()) {
    auto canceled = std::make_shared<Snapshot>();
    canceled->Target = target.String();
    canceled->At = base::Now();
    canceled->Err = canceledError();
    return canceled;
  }
  std::shared_ptr<Snapshot> snap = parseSnapshot(run.Output);
  Snapshot& s = *snap;
  s.Target = target.String();
  s.At = base::Now();
  s.mono_ = std::chrono::steady_clock::now();
  s.Err = std::move(run.Err);

  // The previous counters are held through a shared pointer to const, so they stay valid after the
  // lock is released even if another sample replaces them.
  std::shared_ptr<const counters> prev;
  {
    const auto lock = hold();
    auto it = prev_.find(s.Target);
    if (it != prev_.end()) prev = it->second;
  }

  int64_t dTotal = 0;
  if (prev) {
    // For example, a dTotal of 1000 and a dIdle of 250 give 100 * (1 - 0.25) = 75 %.
    if (diff(s.rawCPU_.total, prev->cpu.total, dTotal) && dTotal > 0) {
      int64_t dIdle = 0;
      if (diff(s.rawCPU_.idle, prev->cpu.idle, dIdle)) {
        const double p = 100.0 * (1.0 - static_cast<double>(dIdle) / static_cast<double>(dTotal));
        // An idle delta larger than the total would give a negative share, which is dropped.
        if (p >= 0) {
          s.CPUPct = p;
          s.HasCPUPct = true;
        }
      }
    } else {
      // An overflow or an interval that is not positive leaves dTotal at 0, so topProcs ranks by
      // memory.
      dTotal = 0;
    }
    const double secs = std::chrono::duration<double>(s.mono_ - prev->at).count();
    if (secs > 0) {
      // Interfaces absent from the previous sample get no rate, and a counter that went backwards
      // gives 0 rather than a negative rate.
      for (NetIface& n : s.Nets) {
        auto it = prev->nets.find(n.Name);
        if (it == prev->nets.end()) continue;
        // Differences in floating point: hostile counters cannot overflow.
        n.RxRate = std::max(0.0, (static_cast<double>(n.RxBytes) - static_cast<double>(it->second.first)) / secs);
        n.TxRate = std::max(0.0, (static_cast<double>(n.TxBytes) - static_cast<double>(it->second.second)) / secs);
      }
    }
  }

  RankedProcs ranked = topProcs(prev ? &prev->procs : nullptr, s.rawProcs_, s.pagesKB_, dTotal, s.Cores,
                                s.shellPID_, kTopProcs, s.Mem.TotalKB);
  // An empty ranking leaves the parsed Procs as they are.
  if (!ranked.Procs.empty()) {
    s.Procs = std::move(ranked.Procs);
    s.ProcsHaveCPU = ranked.HaveCPU;
  }

  // A failed or empty sample keeps the last good counters, so the next
  // good sample's rates cover the time since that one rather than since
  // boot.
  std::shared_ptr<const counters> cur;
  if (!s.Err && s.rawCPU_.total > 0) {
    cur = std::make_shared<const counters>(counters{s.rawCPU_, s.rawNets_, s.rawProcs_, s.mono_});
  }
  std::string logPath;
  {
    const auto lock = hold();
    if (cur) prev_[s.Target] = std::move(cur);
    // Histories take every sample that was not stopped, failed ones included: the load series
    // grows each time, temperature and CPU only when the sample has them.
    recordHistory(s);
    logPath = logPath_;
  }
  if (!logPath.empty()) {
    // A failed log write lands in LogErr and leaves the sample's own Err untouched.
    base::Status st = AppendMetricsLog(logPath, snap.get());
    if (!st.ok()) s.LogErr = st.error();
  }
  return snap;
}

void Sampler::recordHistory(const Snapshot& s) {
  if (s.HasTemp) append(tempLog_[s.Target], s.TempC);
  append(loadLog_[s.Target], s.Load1);
  if (s.HasCPUPct) append(cpuLog_[s.Target], s.CPUPct);
}

HostHistory Sampler::History(const std::string& target) const {
  HostHistory h;
  const auto lock = hold();
  // The series are copied under the lock, so the caller may keep them while later samples append.
  if (auto it = tempLog_.find(target); it != tempLog_.end()) h.Temps = it->second;
  if (auto it = loadLog_.find(target); it != loadLog_.end()) h.Loads = it->second;
  if (auto it = cpuLog_.find(target); it != cpuLog_.end()) h.CPU = it->second;
  return h;
}

void Sampler::SeedHistory(const std::string& target, const std::vector<double>& temps,
                          const std::vector<double>& loads, const std::vector<double>& cpu) {
  const auto lock = hold();
  tempLog_[target] = temps;
  loadLog_[target] = loads;
  cpuLog_[target] = cpu;
}

std::pair<Severity, bool> Sampler::AlertTransition(const std::string& target, Severity level) {
  const auto lock = hold();
  // The first level recorded for a host is no change.
  auto [last, first] = lastAlert_.try_emplace(target, level);
  // The level is always handed back; the flag is true only when it differs from the stored level,
  // which is then replaced.
  if (first || last->second == level) return {level, false};
  last->second = level;
  return {level, true};
}

}  // namespace trel::sysinfo
