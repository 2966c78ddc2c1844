/*
 * Checks how Snapshot::Health turns a snapshot into a report. A read error replaces everything
 * with a single Crit finding. Each threshold rule is tested alone on both sides of its limit, and
 * a quiet snapshot gives one OK finding. Several findings keep rule order, and the report takes
 * the worst level among them. DecodeThrottle's table of bits is checked for its order.
 */
#include <gtest/gtest.h>

#include "sysinfo/health.hpp"
#include "sysinfo/parse.hpp"
#include "sysinfo/snapshot.hpp"

namespace trel::sysinfo {
namespace {

// A baseline below every threshold: load 0.5 on 4 cores, 10% memory use, and no temperature,
// throttle, swap, disk or sessions. Health therefore gives only the nominal finding.
Snapshot quiet() {
  Snapshot s;
  s.Cores = 4;
  s.Load1 = 0.5;
  s.Mem.TotalKB = 1000;
  s.Mem.UsedKB = 100;
  s.Mem.Pct = 0.1;
  return s;
}

TEST(Health, ErrorOverridesEverything) {
  Snapshot s = quiet();
  s.HasTemp = true;
  s.TempC = 90;
  // The 90 °C alone would be Crit, but with Err set only the error finding remains, its text
  // prefixed with "cannot read metrics: ".
  s.Err = base::Error("ssh pi: connection refused");
  HealthReport h = s.Health();
  EXPECT_EQ(h.Level, Severity::Crit);
  ASSERT_EQ(h.Findings.size(), 1u);
  EXPECT_EQ(h.Findings[0], (Finding{Severity::Crit, "cannot read metrics: ssh pi: connection refused"}));
}

TEST(Health, NominalAndUsersOnly) {
  HealthReport h = quiet().Health();
  EXPECT_EQ(h.Level, Severity::OK);
  ASSERT_EQ(h.Findings.size(), 1u);
  EXPECT_EQ(h.Findings[0], (Finding{Severity::OK, "everything nominal"}));
  // Sessions alone keep the level OK, but the single finding counts them instead of saying
  // everything is nominal.
  Snapshot u = quiet();
  u.Users = {"pi pts/0 2026-12-15"};
  h = u.Health();
  EXPECT_EQ(h.Level, Severity::OK);
  ASSERT_EQ(h.Findings.size(), 1u);
  EXPECT_EQ(h.Findings[0], (Finding{Severity::OK, "1 logged-in session(s)"}));
}

TEST(Health, Thresholds) {
  struct Case {
    const char* name;
    void (*set)(Snapshot&);
    Severity level;
    const char* text;  // nullptr: only the nominal finding
  };
  // Limits: 80 °C is Crit and 70 to 79.9 °C is Warn, and a temperature without HasTemp is ignored.
  // Present throttle bits are Crit, past-only bits Warn, unknown bits nothing. Memory warns at
  // 0.85 and is Crit at 0.95, ignored when the total is 0. Swap warns at 0.5. A disk is Crit at
  // 0.92 or read-only and warns at 0.85. Load warns at twice the cores and is Crit above that,
  // ignored with 0 cores. Sizes are scaled, so 2048 KB shows as 2.0 MB.
  const Case cases[] = {
      {"temp 80", [](Snapshot& s) { s.HasTemp = true; s.TempC = 80.0; }, Severity::Crit, "CPU 80.0°C — at the throttle limit"},
      {"temp 79.9", [](Snapshot& s) { s.HasTemp = true; s.TempC = 79.9; }, Severity::Warn, "CPU 79.9°C — warm"},
      {"temp 70", [](Snapshot& s) { s.HasTemp = true; s.TempC = 70.0; }, Severity::Warn, "CPU 70.0°C — warm"},
      {"temp 69.9", [](Snapshot& s) { s.HasTemp = true; s.TempC = 69.9; }, Severity::OK, nullptr},
      {"temp unset", [](Snapshot& s) { s.TempC = 99; }, Severity::OK, nullptr},
      {"throttle now", [](Snapshot& s) { s.HasThrottle = true; s.Throttle = 0x50005; }, Severity::Crit,
       "under-voltage detected, currently throttled"},
      {"throttle earlier", [](Snapshot& s) { s.HasThrottle = true; s.Throttle = 0x50000; }, Severity::Warn,
       "under-voltage has occurred (earlier), throttling has occurred (earlier)"},
      {"throttle 0", [](Snapshot& s) { s.HasThrottle = true; s.Throttle = 0; }, Severity::OK, nullptr},
      {"throttle unknown bits", [](Snapshot& s) { s.HasThrottle = true; s.Throttle = 0x100; }, Severity::OK, nullptr},
      {"memory 0.85", [](Snapshot& s) { s.Mem.Pct = 0.85; s.Mem.UsedKB = 850; }, Severity::Warn, "memory 850.0 KB of 1000.0 KB used"},
      {"memory 0.95", [](Snapshot& s) { s.Mem.Pct = 0.95; s.Mem.UsedKB = 950; }, Severity::Crit, "memory 950.0 KB of 1000.0 KB used"},
      {"memory no total", [](Snapshot& s) { s.Mem.TotalKB = 0; s.Mem.Pct = 1; }, Severity::OK, nullptr},
      {"swap 0.5", [](Snapshot& s) { s.Swap.TotalKB = 2048; s.Swap.UsedKB = 1024; s.Swap.Pct = 0.5; }, Severity::Warn,
       "swap 1.0 MB of 2.0 MB used"},
      {"swap 0.49", [](Snapshot& s) { s.Swap.TotalKB = 100; s.Swap.Pct = 0.49; }, Severity::OK, nullptr},
      {"disk 0.92", [](Snapshot& s) { s.Disks = {Disk{"/", 100, 92, 8, 0.92, false}}; }, Severity::Crit, "/ is 92% full (8.0 KB free)"},
      {"disk 0.85", [](Snapshot& s) { s.Disks = {Disk{"/home", 100, 85, 2048, 0.85, false}}; }, Severity::Warn,
       "/home is 85% full (2.0 MB free)"},
      {"disk 0.849", [](Snapshot& s) { s.Disks = {Disk{"/", 100, 85, 15, 0.849, false}}; }, Severity::OK, nullptr},
      {"disk read-only", [](Snapshot& s) { s.Disks = {Disk{"/ro", 100, 1, 99, 0.01, true}}; }, Severity::Crit, "/ro is mounted read-only"},
      {"load 2x", [](Snapshot& s) { s.Load1 = 8; }, Severity::Warn, "load 8.00 on 4 cores"},
      {"load above 2x", [](Snapshot& s) { s.Load1 = 8.01; }, Severity::Crit, "load 8.01 on 4 cores"},
      {"load = cores", [](Snapshot& s) { s.Load1 = 4; }, Severity::OK, nullptr},
      {"no cores", [](Snapshot& s) { s.Cores = 0; s.Load1 = 100; }, Severity::OK, nullptr},
      {"failed units", [](Snapshot& s) { s.FailedServices = 2; }, Severity::Warn, "2 failed systemd unit(s)"},
  };
  for (const Case& c : cases) {
    Snapshot s = quiet();
    c.set(s);
    HealthReport h = s.Health();
    EXPECT_EQ(h.Level, c.level) << c.name;
    ASSERT_EQ(h.Findings.size(), 1u) << c.name;
    if (c.text == nullptr) {
      EXPECT_EQ(h.Findings[0], (Finding{Severity::OK, "everything nominal"})) << c.name;
    } else {
      EXPECT_EQ(h.Findings[0], (Finding{c.level, c.text})) << c.name;
    }
  }
}

// Findings follow rule order (temperature, disk, failed units, sessions), not severity order,
// while the level is Crit from the disk.
TEST(Health, LevelIsTheWorstInRuleOrder) {
  Snapshot s = quiet();
  s.FailedServices = 1;                                  // warn
  s.Disks = {Disk{"/", 100, 95, 5, 0.95, false}};        // crit
  s.HasTemp = true;
  s.TempC = 75;                                          // warn
  s.Users = {"a", "b"};                                  // ok
  HealthReport h = s.Health();
  EXPECT_EQ(h.Level, Severity::Crit);
  ASSERT_EQ(h.Findings.size(), 4u);
  EXPECT_EQ(h.Findings[0].Text, "CPU 75.0°C — warm");
  EXPECT_EQ(h.Findings[1].Level, Severity::Crit);
  EXPECT_EQ(h.Findings[2].Text, "1 failed systemd unit(s)");
  EXPECT_EQ(h.Findings[3], (Finding{Severity::OK, "2 logged-in session(s)"}));
}

TEST(DecodeThrottle, TableOrder) {
  // 0xF000F sets four present-state bits and their four "has occurred" counterparts from bit 16
  // up. The table lists the present ones first, and 0x100 matches no entry.
  auto bits = DecodeThrottle(0xF000F);
  ASSERT_EQ(bits.size(), 8u);
  EXPECT_EQ(bits[0].Lbl, "under-voltage detected");
  EXPECT_TRUE(bits[3].Now);
  EXPECT_EQ(bits[3].Lbl, "soft temperature limit active");
  EXPECT_EQ(bits[4].Bit, 16u);
  EXPECT_FALSE(bits[4].Now);
  EXPECT_EQ(bits[7].Lbl, "soft temperature limit has occurred");
  EXPECT_TRUE(DecodeThrottle(0x100).empty());
}

}  // namespace
}  // namespace trel::sysinfo
