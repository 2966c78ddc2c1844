// One sample of a host as the collector script reported it, completed by
// the sampler (rates, process ranking) and never changed after that.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/time.hpp"
#include "sysinfo/health.hpp"
#include "sysinfo/ifstate.hpp"

namespace trel::sysinfo {

// Memory or swap in kB; Pct is UsedKB / TotalKB as a fraction 0-1.
struct MemInfo {
  int64_t TotalKB = 0;
  int64_t FreeKB = 0;
  int64_t AvailableKB = 0;
  int64_t BuffersKB = 0;
  int64_t CachedKB = 0;
  int64_t UsedKB = 0;
  double Pct = 0;
};

// A mounted filesystem; Pct is the used fraction 0-1.
struct Disk {
  std::string Mount;
  int64_t SizeKB = 0;
  int64_t UsedKB = 0;
  int64_t AvailKB = 0;
  double Pct = 0;
  bool ReadOnly = false;
};

struct NetIface {
  std::string Name;
  std::string Addr;   // first IPv4 address with "/prefix", empty when none
  std::string State;  // operational state, "unknown" when not given
  std::string Speed;  // "1000 Mb/s", empty when unknown
  int64_t RxBytes = 0;
  int64_t TxBytes = 0;
  double RxRate = 0;  // bytes per second since the previous sample
  double TxRate = 0;
  double Signal = 0;  // dBm
  bool HasSignal = false;
  OperState Oper = OperState::Other;  // State parsed; SetState sets the two

  // The state word as the host gave it, and what it means.
  void SetState(std::string word) {
    Oper = ParseOperState(word);
    State = std::move(word);
  }
  [[nodiscard]] bool Up() const { return Oper == OperState::Up; }
};

struct Proc {
  int PID = 0;
  std::string Name;
  double CPU = 0;  // percent of one core over the last interval
  double Mem = 0;  // percent of total memory
  int64_t RSSKB = 0;
};

// What a unit is doing, as the host's state word says.
enum class UnitRun {
  Running,  // "running" or "active"
  Stopped,  // "inactive" or "dead"
  Failed,   // "failed"
  Other,    // any other word, shown as it is
};
[[nodiscard]] UnitRun ParseUnitRun(std::string_view state);

struct ServiceRef {
  ServiceRef() = default;
  ServiceRef(std::string unit, std::string state)
      : Unit(std::move(unit)), State(std::move(state)), Run(ParseUnitRun(State)) {}
  std::string Unit;
  std::string State;  // the word as the host gave it
  UnitRun Run = UnitRun::Other;  // the same word, parsed when the reference is made
  friend bool operator==(const ServiceRef&, const ServiceRef&) = default;
};

// CPU time since boot in jiffies.
struct cpuCounters {
  int64_t total = 0;
  int64_t idle = 0;
};

// One process's counters as the collector read them.
struct procCounter {
  int ppid = 0;
  int64_t u = 0;  // user jiffies
  int64_t s = 0;  // system jiffies
  int64_t rssPages = 0;
  std::string name;
};

// Process counters keyed by pid: sorted by pid, one entry per pid.
using procTable = std::vector<std::pair<int, procCounter>>;
// The entry of pid, or nullptr.
[[nodiscard]] const procCounter* findProc(const procTable& t, int pid);

// Received and sent byte counters per interface name.
using netTable = std::unordered_map<std::string, std::pair<int64_t, int64_t>>;

class Snapshot;
class Sampler;
[[nodiscard]] std::shared_ptr<Snapshot> parseSnapshot(std::string_view text);

class Snapshot {
 public:
  base::Time At;       // when the collector run returned
  std::string Target;  // the target's string form
  std::optional<base::Error> Err;     // the run's error
  std::optional<base::Error> LogErr;  // the metrics-log write error
  std::string Host;
  std::string Kernel;
  std::string Distro;
  std::string Arch;
  std::string Model;  // board model, else the processor model
  int64_t UptimeSec = 0;
  std::string Boot;
  int Cores = 0;
  double Load1 = 0;
  double Load5 = 0;
  double Load15 = 0;
  double TempC = 0;
  bool HasTemp = false;
  double FreqMHz = 0;     // processor list clock
  double CurFreqMHz = 0;  // CPU 0 scaling frequency now
  double MaxFreqMHz = 0;
  std::string Governor;
  double ClockMHz = 0;  // ARM clock from the board firmware
  double VoltV = 0;
  uint64_t Throttle = 0;
  bool HasThrottle = false;
  MemInfo Mem;
  MemInfo Swap;
  std::vector<Disk> Disks;  // sorted by mount point
  std::vector<NetIface> Nets;
  std::vector<Proc> Procs;  // the busiest first
  int RunningServices = 0;
  int FailedServices = 0;
  std::vector<ServiceRef> FailedUnits;
  std::vector<ServiceRef> KeyServices;
  std::vector<std::string> Users;
  double CPUPct = 0;
  bool HasCPUPct = false;
  bool ProcsHaveCPU = false;

  // The interface screens name first: the first "up" one with an address
  // (a later one replaces "lo"), else the first "up" one, else the first.
  [[nodiscard]] std::optional<NetIface> PrimaryNet() const;
  // The disk mounted on "/".
  [[nodiscard]] std::optional<Disk> Root() const;
  // Time elapsed since At.
  [[nodiscard]] std::chrono::nanoseconds Age() const;
  // The age at the time now, for a caller that keeps its own clock.
  [[nodiscard]] std::chrono::nanoseconds AgeAt(const base::Time& now) const;
  // HumanDuration of the uptime.
  [[nodiscard]] std::string Uptime() const;
  // The judgement of this sample; a pure function of its fields.
  [[nodiscard]] HealthReport Health() const;

 private:
  friend std::shared_ptr<Snapshot> parseSnapshot(std::string_view text);
  friend class Sampler;

  cpuCounters rawCPU_;
  netTable rawNets_;
  procTable rawProcs_;
  int64_t pagesKB_ = 4;
  int shellPID_ = 0;
  // Monotonic time of At, so rates survive wall-clock steps.
  std::chrono::steady_clock::time_point mono_{};
};

}  // namespace trel::sysinfo
