// Samples of monitored hosts turned into finished snapshots: CPU and
// network rates and the process ranking against the previous sample of the
// same host, value histories for the sparklines, the last alert level per
// host and the metrics log.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "sysinfo/collect.hpp"
#include "sysinfo/defaults.hpp"
#include "sysinfo/snapshot.hpp"
#include "sysinfo/target.hpp"

namespace trel::sysinfo {

// The three value series of one host, oldest first.
struct HostHistory {
  std::vector<double> Temps;
  std::vector<double> Loads;
  std::vector<double> CPU;
};

// The ranked processes and whether their CPU figures are real.
struct RankedProcs {
  std::vector<Proc> Procs;
  bool HaveCPU = false;
};

// Ranks the current processes, leaving out the collector's own shell and
// its children: by CPU share (percent of one core) when there are
// previous counters and a positive interval, else by resident memory.
[[nodiscard]] RankedProcs topProcs(const procTable* prev, const procTable& cur, int64_t pages_kb, int64_t d_total,
                                   int cores, int shell_pid, size_t limit, int64_t total_mem_kb);

class Sampler {
 public:
  static constexpr size_t kHistory = kHistoryLength;
  static constexpr std::chrono::seconds kDefaultTimeout = kCollectorTimeout;

  // How the collector is run; tests give their own, with or without the
  // stop token.
  using Runner = std::function<ScriptOutput(const Target&, std::chrono::nanoseconds, std::stop_token)>;
  using PlainRunner = std::function<ScriptOutput(const Target&, std::chrono::nanoseconds)>;

  Sampler();
  explicit Sampler(Runner run);
  explicit Sampler(PlainRunner run);
  Sampler(const Sampler&) = delete;
  Sampler& operator=(const Sampler&) = delete;

  // One sample of the target; always a snapshot, a failure in its Err. A
  // stop ends the collector at once: the snapshot then carries
  // canceledError() and nothing else, and neither the host's counters, its
  // histories nor the metrics log see it.
  [[nodiscard]] std::shared_ptr<Snapshot> Sample(const Target& target, std::stop_token stop = {});

  // Copies of the target's series, oldest first.
  [[nodiscard]] HostHistory History(const std::string& target) const;
  // Replaces the target's series with copies (demonstration data).
  void SeedHistory(const std::string& target, const std::vector<double>& temps, const std::vector<double>& loads,
                   const std::vector<double>& cpu);
  // Records the level; true when it differs from a previously recorded one.
  [[nodiscard]] std::pair<Severity, bool> AlertTransition(const std::string& target, Severity level);

  // Collector time-out; not positive means 12 s.
  void SetTimeout(std::chrono::nanoseconds t);
  [[nodiscard]] std::chrono::nanoseconds Timeout() const;
  // Metrics log file; empty means no logging.
  void SetLogPath(std::string path);
  [[nodiscard]] std::string LogPath() const;

  // How often the sampler's lock was taken: a frame, drawn from the model
  // alone, takes it never.
  [[nodiscard]] uint64_t Locks() const { return locks_.load(std::memory_order_relaxed); }

 private:
  struct counters {
    cpuCounters cpu;
    netTable nets;
    procTable procs;
    std::chrono::steady_clock::time_point at;
  };

  void recordHistory(const Snapshot& snap);
  [[nodiscard]] std::unique_lock<std::mutex> hold() const;

  Runner run_;
  mutable std::mutex mu_;
  mutable std::atomic<uint64_t> locks_{0};
  std::chrono::nanoseconds timeout_{kDefaultTimeout};
  std::string logPath_;
  std::map<std::string, std::shared_ptr<const counters>> prev_;
  std::map<std::string, std::vector<double>> tempLog_;
  std::map<std::string, std::vector<double>> loadLog_;
  std::map<std::string, std::vector<double>> cpuLog_;
  std::map<std::string, Severity> lastAlert_;
};

// A sampler with a 12 s time-out and no metrics log.
[[nodiscard]] std::shared_ptr<Sampler> NewSampler();

}  // namespace trel::sysinfo
