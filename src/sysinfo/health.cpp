/*
 * Judges a Snapshot against fixed thresholds and decodes the firmware throttle word. Health runs
 * each rule in turn, and every rule that fires adds a finding to a judge. The judge keeps the
 * worst severity seen and the findings in the order they were added. A sample carrying an error
 * skips the rules and gives one critical finding. DecodeThrottle walks a fixed table, so the
 * result comes out in table order.
 */
#include "sysinfo/health.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "sysinfo/snapshot.hpp"
#include "sysinfo/units.hpp"

namespace trel::sysinfo {
namespace {

struct throttleRow {
  unsigned bit;
  bool now;
  const char* label;
};

// The eight known bits. Bits 0-3 are present conditions and 16-19 are their since-boot
// counterparts. Any other set bit is ignored.
constexpr std::array<throttleRow, 8> kThrottleTable{{
    {0, true, "under-voltage detected"},
    {1, true, "ARM frequency capped"},
    {2, true, "currently throttled"},
    {3, true, "soft temperature limit active"},
    {16, false, "under-voltage has occurred"},
    {17, false, "ARM frequency capping has occurred"},
    {18, false, "throttling has occurred"},
    {19, false, "soft temperature limit has occurred"},
}};

// Collects findings. The report level is the maximum added, which relies on the enum order OK <
// Warn < Crit.
class judge {
 public:
  void add(Severity level, std::string text) {
    level_ = std::max(level_, level);
    findings_.push_back(Finding{level, std::move(text)});
  }
  HealthReport take() {
    // The placeholder appears only when no rule fired at all. A lone OK finding, such as the
    // sessions count, suppresses it.
    if (findings_.empty()) findings_.push_back(Finding{Severity::OK, "everything nominal"});
    return HealthReport{level_, std::move(findings_)};
  }

 private:
  Severity level_ = Severity::OK;
  std::vector<Finding> findings_;
};

}  // namespace

// Any value not listed falls through to "ok".
std::string_view SeverityWord(Severity s) {
  switch (s) {
    case Severity::Crit:
      return "crit";
    case Severity::Warn:
      return "warn";
    case Severity::OK:
      break;
  }
  return "ok";
}

std::vector<ThrottleBit> DecodeThrottle(uint64_t word) {
  std::vector<ThrottleBit> out;
  for (const throttleRow& r : kThrottleTable) {
    // Example: word 0x50005 sets bits 0, 2, 16 and 18, giving four entries, the two current ones
    // first.
    if (word & (uint64_t{1} << r.bit)) out.push_back(ThrottleBit{r.bit, r.now, r.label});
  }
  return out;
}

HealthReport Snapshot::Health() const {
  // A failed read returns a single critical finding and skips every other rule.
  if (Err) return HealthReport{Severity::Crit, {Finding{Severity::Crit, fmt::format("cannot read metrics: {}", Err->text())}}};
  judge j;
  if (HasTemp) {
    if (TempC >= 80) j.add(Severity::Crit, fmt::format("CPU {:.1f}°C — at the throttle limit", TempC));
    else if (TempC >= 70) j.add(Severity::Warn, fmt::format("CPU {:.1f}°C — warm", TempC));
  }
  if (HasThrottle) {
    const std::vector<ThrottleBit> bits = DecodeThrottle(Throttle);
    if (!bits.empty()) {
      std::string now;
      std::string earlier;
      for (const ThrottleBit& b : bits) {
        // The earlier text lists every set bit, current ones included. It is used only when no
        // current bit is set, so bits 16-19 alone give a warning, while any of 0-3 gives a
        // critical listing just the current labels.
        if (b.Now) now += (now.empty() ? "" : ", ") + b.Lbl;
        earlier += (earlier.empty() ? "" : ", ") + b.Lbl + " (earlier)";
      }
      if (!now.empty()) j.add(Severity::Crit, now);
      else j.add(Severity::Warn, earlier);
    }
  }
  if (Mem.TotalKB > 0) {
    std::string text = fmt::format("memory {} of {} used", HumanKB(Mem.UsedKB), HumanKB(Mem.TotalKB));
    // Pct is a fraction: 0.90 warns, 0.95 and above is critical, and below 0.85 adds nothing.
    if (Mem.Pct >= 0.95) j.add(Severity::Crit, std::move(text));
    else if (Mem.Pct >= 0.85) j.add(Severity::Warn, std::move(text));
  }
  if (Swap.TotalKB > 0 && Swap.Pct >= 0.5) {
    j.add(Severity::Warn, fmt::format("swap {} of {} used", HumanKB(Swap.UsedKB), HumanKB(Swap.TotalKB)));
  }
  for (const Disk& d : Disks) {
    if (d.Pct >= 0.85) {
      std::string text = fmt::format("{} is {:.0f}% full ({} free)", d.Mount, d.Pct * 100, HumanKB(d.AvailKB));
      // Example: Pct 0.90 warns "/ is 90% full", while 0.92 or more is critical. A read-only disk
      // adds its own critical finding, so one disk can give two.
      j.add(d.Pct >= 0.92 ? Severity::Crit : Severity::Warn, std::move(text));
    }
    if (d.ReadOnly) j.add(Severity::Crit, fmt::format("{} is mounted read-only", d.Mount));
  }
  if (Cores > 0) {
    // Example with 4 cores: load 9 is critical (over 8), load 5 warns, and load 4 adds nothing. A
    // zero core count skips the rule.
    if (Load1 > 2.0 * Cores) j.add(Severity::Crit, fmt::format("load {:.2f} on {} cores", Load1, Cores));
    else if (Load1 > Cores) j.add(Severity::Warn, fmt::format("load {:.2f} on {} cores", Load1, Cores));
  }
  if (FailedServices > 0) j.add(Severity::Warn, fmt::format("{} failed systemd unit(s)", FailedServices));
  // Severity OK leaves the level unchanged; this only records the sessions.
  if (!Users.empty()) j.add(Severity::OK, fmt::format("{} logged-in session(s)", Users.size()));
  return j.take();
}

}  // namespace trel::sysinfo
