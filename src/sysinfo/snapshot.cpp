/*
 * Answers questions about one Snapshot's fields: a pid lookup in its sorted process table, the
 * meaning of a unit state word, the interface and disk that screens show first, the sample's age
 * and its uptime as text.
 */
#include "sysinfo/snapshot.hpp"

#include <algorithm>

#include "sysinfo/units.hpp"

namespace trel::sysinfo {

const procCounter* findProc(const procTable& t, int pid) {
  // Binary search for the first entry whose pid is not below the one sought; it is a hit only when
  // that pid is equal, so the table must stay sorted by pid.
  auto it = std::lower_bound(t.begin(), t.end(), pid, [](const auto& e, int p) { return e.first < p; });
  return it != t.end() && it->first == pid ? &it->second : nullptr;
}

UnitRun ParseUnitRun(std::string_view state) {
  if (state == "running" || state == "active") return UnitRun::Running;
  if (state == "inactive" || state == "dead") return UnitRun::Stopped;
  if (state == "failed") return UnitRun::Failed;
  return UnitRun::Other;
}

std::optional<NetIface> Snapshot::PrimaryNet() const {
  const NetIface* best = nullptr;
  for (const NetIface& n : Nets) {
    if (n.Addr.empty() || !n.Up()) continue;
    // A later usable interface replaces the current best only while that best has a loopback name:
    // lo then eth0 gives eth0, but eth0 then wlan0 keeps eth0.
    if (best == nullptr || IsLoopbackName(best->Name)) best = &n;
  }
  if (best == nullptr) {
    for (const NetIface& n : Nets) {
      if (n.Up()) {
        best = &n;
        break;
      }
    }
  }
  if (best == nullptr && !Nets.empty()) best = &Nets.front();
  if (best == nullptr) return std::nullopt;
  return *best;
}

std::optional<Disk> Snapshot::Root() const {
  for (const Disk& d : Disks) {
    if (d.Mount == "/") return d;
  }
  return std::nullopt;
}

std::chrono::nanoseconds Snapshot::Age() const { return AgeAt(base::Now()); }

std::chrono::nanoseconds Snapshot::AgeAt(const base::Time& now) const {
  // Negative when now is earlier than At.
  return std::chrono::nanoseconds(now.unix_nanos - At.unix_nanos);
}

std::string Snapshot::Uptime() const {
  // A host may print any number: keep the conversion to nanoseconds in range.
  constexpr int64_t kMaxSec = std::chrono::nanoseconds::max().count() / 1000000000;
  // kMaxSec is 9223372036 s, so a reported uptime of 10^12 s is shown as that bound instead of
  // overflowing.
  return HumanDuration(std::chrono::seconds(std::clamp(UptimeSec, -kMaxSec, kMaxSec)));
}

}  // namespace trel::sysinfo
