// The bodies of the System screen's panels: pure string building from the
// latest snapshot, a few model values and the width drawn for.

#include <fmt/format.h>

#include <algorithm>
#include <numeric>

#include "style/glyphs.hpp"
#include "sysinfo/units.hpp"
#include "app/context.hpp"
#include "ui/draw.hpp"
#include "screens/system/system.hpp"
#include "ui/theme.hpp"
#include "app/levels.hpp"
#include "app/lists.hpp"

namespace trel::screens::system {

using tui::orDash;
using ui::Level;

namespace {

// Clamps x into [lo, hi]. The max is applied last, so lo wins if lo > hi. For example, bound(60 /
// 3, 8, 10) gives 10.
int bound(int x, int lo, int hi) { return std::max(lo, std::min(x, hi)); }

}  // namespace

// Maps any value into [0, 1]. The negated comparison sends zero, negatives and NaN to 0, because
// NaN fails every comparison. Anything over 1 becomes 1.
double clamp01(double x) {
  if (!(x > 0)) return 0;  // NaN too
  return x > 1 ? 1 : x;
}

// One-minute load per core as a bar fraction. For example, Load1 2.0 on 4 cores gives 0.5, and
// Load1 12 on 4 cores is capped at 1. An unknown core count (zero) gives 0 instead of dividing by
// zero.
double loadRatio(const sysinfo::Snapshot& s) { return s.Cores > 0 ? clamp01(s.Load1 / s.Cores) : 0; }

Lines systemBody(const Context& c, const sysinfo::Snapshot& s, int w) {
  const ui::Theme& th = c.theme();
  const style::Glyphs& g = style::ActiveGlyphs();
  // The label column is a third of the width, kept between 8 and 10. The value column takes the
  // rest less 4 cells, at least 8. For w = 60 this gives lw = 10 and vw = 46.
  const int lw = bound(w / 3, 8, 10);
  const int vw = std::max(w - lw - 4, 8);
  // Computed once. Its overall level gives the status word, and each finding then gets its own
  // line coloured by severity.
  const sysinfo::HealthReport health = s.Health();
  Lines out{""};
  out.push_back("  " + th.muted("HEALTH ") + th.statusWord(tui::levelOf(health.Level)));
  for (const sysinfo::Finding& f : health.Findings) {
    // Leaves room for the two-space indent, the glyph and its space. Never narrower than 6 cells.
    const std::string text = ui::trunc(f.Text, std::max(w - 6, 6));
    if (f.Level == sysinfo::Severity::Crit) {
      out.push_back("  " + th.muted(g.Err + " ") + th.danger(text));
    } else if (f.Level == sysinfo::Severity::Warn) {
      out.push_back("  " + th.muted(g.Warn + " ") + th.warn(text));
    } else {
      out.push_back("  " + th.muted(g.Bullet + " ") + th.faint(text));
    }
  }
  out.emplace_back();
  // Every key/value row here shares the label and value widths computed above.
  auto kv = [&](std::string_view label, std::string_view value) { out.push_back(th.kv(label, value, lw, vw)); };
  kv("host", orDash(s.Host));
  // Model, distro and boot rows are dropped when empty. Host and arch always show, with a dash
  // when unknown.
  if (!s.Model.empty()) kv("model", s.Model);
  if (!s.Distro.empty()) kv("distro", s.Distro);
  kv("kernel", s.Kernel);
  kv("arch", orDash(s.Arch));
  // A core count of zero is shown as "?" rather than 0.
  kv("cores", s.Cores == 0 ? std::string("?") : std::to_string(s.Cores));
  kv("uptime", s.Uptime());
  kv("services", fmt::format("{} running · {} failed", s.RunningServices, s.FailedServices));
  if (!s.Boot.empty()) kv("booted", s.Boot);
  // Age is measured against the time this frame is drawn, so every panel of one frame agrees.
  kv("sampled", sysinfo::HumanDuration(s.AgeAt(c.drawnTime())) + " ago");
  // The metrics file path appears only while the metrics log setting is on.
  if (settingsOf(c).MetricsLog) {
    out.emplace_back();
    out.push_back("  " + th.faint("metrics → " + ui::trunc(metricsPath(c), std::max(w - 14, 10))));
  }
  return out;
}

Lines cpuBody(const Context& c, const sysinfo::Snapshot& s, int w) {
  const ui::Theme& th = c.theme();
  const sysinfo::HostHistory& hist = c.hostSeries();
  // Bar width is w - 28, kept within 6..24. Meter text gets what is left after 14 cells, and plain
  // rows get w - 12. For w = 50: bw = 22, mw = 14, kw = 38.
  const int bw = bound(w - 28, 6, 24);
  const int mw = std::max(w - bw - 14, 6);
  const int kw = std::max(w - 12, 8);
  Lines out{""};
  // With no CPU percentage the level stays OK. Otherwise 90 or more is Crit and 70 or more is
  // Warn.
  const Level cpuLevel = !s.HasCPUPct  ? Level::OK
                         : s.CPUPct >= 90 ? Level::Crit
                         : s.CPUPct >= 70 ? Level::Warn
                                          : Level::OK;
  out.push_back(th.meter("cpu", s.CPUPct / 100, s.HasCPUPct ? fmt::format("{:.0f}%", s.CPUPct) : std::string("—"),
                         cpuLevel, 8, bw, mw));
  out.push_back(th.meter("load", loadRatio(s), fmt::format("{:.2f} {:.2f} {:.2f}", s.Load1, s.Load5, s.Load15),
                         tui::loadLevel(s.Load1, s.Cores), 8, bw, mw));
  // The temperature bar is full at 85 °C and clamped. The text says n/a without a reading, but the
  // level is still derived from TempC.
  out.push_back(th.meter("temp", clamp01(s.TempC / 85),
                         s.HasTemp ? fmt::format("{:.1f}°C", s.TempC) : std::string("n/a"), tui::tempLevel(s.TempC), 8,
                         bw, mw));
  std::string freq = "—";
  // Current/maximum frequency is preferred when either is known. Next comes the single FreqMHz
  // value, and a dash when nothing is known.
  if (s.CurFreqMHz > 0 || s.MaxFreqMHz > 0) {
    freq = fmt::format("{:.0f} / {:.0f} MHz", s.CurFreqMHz, s.MaxFreqMHz);
  } else if (s.FreqMHz > 0) {
    freq = fmt::format("{:.0f} MHz", s.FreqMHz);
  }
  out.push_back(th.kv("freq", freq, 8, kw));
  if (!s.Governor.empty()) out.push_back(th.kv("governor", s.Governor, 8, kw));
  if (s.VoltV > 0) out.push_back(th.kv("volts", fmt::format("{:.4f} V", s.VoltV), 8, kw));
  if (s.ClockMHz > 0) out.push_back(th.kv("clock", fmt::format("{:.0f} MHz", s.ClockMHz), 8, kw));
  if (s.HasThrottle) {
    const std::vector<sysinfo::ThrottleBit> bits = sysinfo::DecodeThrottle(s.Throttle);
    // An empty decode still gets a row, so a known-clear throttle state is distinguishable from no
    // data.
    if (bits.empty()) {
      out.push_back(th.kv("throttle", "no flags (0x0)", 8, kw));
    } else {
      for (const auto& b : bits) {
        // A condition that holds now says all its "has occurred" bit would.
        if (!b.Now && b.Bit >= 16 && (s.Throttle & (uint64_t{1} << (b.Bit - 16))) != 0) continue;
        // Past-only conditions get "(earlier)" and warn colouring. Live ones are shown in danger
        // colouring.
        const std::string label = ui::trunc(b.Lbl + (b.Now ? "" : " (earlier)"), kw);
        out.push_back("  " + th.muted(ui::pad("throttle", 8)) + " " + (b.Now ? th.danger(label) : th.warn(label)));
      }
    }
  }
  const int sw = std::max(w - 4, 6);
  // The blank line before the sparklines comes with the CPU one only.
  if (hist.CPU.size() > 1) {
    out.emplace_back();
    out.push_back("  " + th.faint("cpu  ") + th.text(th.sparkGraph(hist.CPU, 0, 100, sw)));
  }
  if (hist.Loads.size() > 1) {
    // The load graph tops out at twice the core count, never below 2. Four cores give a 0..8
    // scale; an unknown count gives 0..2.
    const double hi = std::max(2.0 * std::max(s.Cores, 1), 2.0);
    out.push_back("  " + th.faint("load ") + th.text(th.sparkGraph(hist.Loads, 0, hi, sw)));
  }
  if (hist.Temps.size() > 1) {
    // Temperatures are graphed on a fixed 30..85 scale.
    out.push_back("  " + th.faint("temp ") + th.text(th.sparkGraph(hist.Temps, 30, 85, sw)));
  }
  // A sampling error, if any, is always the panel's last line.
  if (s.Err) {
    out.emplace_back();
    out.push_back("  " + th.danger("✗ " + ui::trunc(s.Err->text(), std::max(w - 6, 8))));
  }
  return out;
}

Lines memBody(const Context& c, const sysinfo::Snapshot& s, int w) {
  const ui::Theme& th = c.theme();
  // Static, so it is measured once on the first call from a fixed sample byte count. It is at
  // least 14 cells and caps the value column.
  static const int cells = std::max(
      ui::width(sysinfo::HumanBytes(991952896) + " / " + sysinfo::HumanBytes(991952896)), 14);
  // The value column is the smaller of that measure and w - 20 (at least 14). The bar gets the
  // rest less 11, kept within 6..22.
  const int vw = std::min(cells, std::max(w - 20, 14));
  const int bw = std::min(std::max(w - vw - 11, 6), 22);
  const int kw = std::max(w - 10, 8);
  Lines out{""};
  // Levels compare the fraction directly: 0.95 or more is Crit, 0.85 or more is Warn.
  const double ram = s.Mem.Pct;
  out.push_back(th.meter("ram", ram, sysinfo::HumanKB(s.Mem.UsedKB) + " / " + sysinfo::HumanKB(s.Mem.TotalKB),
                         ram >= 0.95 ? Level::Crit : ram >= 0.85 ? Level::Warn : Level::OK, 6, bw, vw));
  const std::string swapText = s.Swap.TotalKB > 0
                                   ? sysinfo::HumanKB(s.Swap.UsedKB) + " / " + sysinfo::HumanKB(s.Swap.TotalKB)
                                   : std::string("not configured");
  // Swap warns from half use. Its text says "not configured" when no swap total is reported.
  out.push_back(th.meter("swap", s.Swap.Pct, swapText, s.Swap.Pct >= 0.5 ? Level::Warn : Level::OK, 6, bw, vw));
  // The bar is the complement of the RAM fraction. The text shows AvailableKB, so the two can
  // disagree.
  out.push_back(th.meter("free", 1 - clamp01(ram), sysinfo::HumanKB(s.Mem.AvailableKB), Level::OK, 6, bw, vw));
  out.push_back(th.kv("cache", sysinfo::HumanKB(s.Mem.BuffersKB + s.Mem.CachedKB), 6, kw));
  if (s.Mem.TotalKB > 0) {
    // Widened to 64 bits before the multiply, so large KB totals do not overflow in the byte
    // conversion.
    out.push_back(th.kv("total", sysinfo::HumanBytes(static_cast<uint64_t>(s.Mem.TotalKB) * 1024), 6, kw));
  }
  if (!s.Procs.empty()) {
    out.emplace_back();
    out.push_back("  " + th.muted("largest"));
    // Sorts pointers, so the snapshot's process order is left untouched and no Proc is copied.
    std::vector<const sysinfo::Proc*> by;
    by.reserve(s.Procs.size());
    for (const auto& p : s.Procs) by.push_back(&p);
    const size_t n = std::min<size_t>(3, by.size());
    // Only the first n (at most 3) positions are ordered, largest RSS first.
    std::partial_sort(by.begin(), by.begin() + static_cast<std::ptrdiff_t>(n), by.end(),
                      [](const sysinfo::Proc* a, const sysinfo::Proc* b) { return a->RSSKB > b->RSSKB; });
    const int nw = std::max(w - 14, 8);
    for (size_t i = 0; i < n; ++i) {
      // Sorting puts the largest first. Once one has no positive RSS, none after it does either.
      if (by[i]->RSSKB <= 0) break;
      out.push_back("  " + th.faint(ui::pad(ui::trunc(by[i]->Name, nw), nw)) +
                    th.muted(ui::padLeft(sysinfo::HumanKB(by[i]->RSSKB), 12)));
    }
  }
  return out;
}

Lines diskBody(const Context& c, const sysinfo::Snapshot& s, int w) {
  const ui::Theme& th = c.theme();
  // With no filesystems the panel is a blank line plus a note.
  if (s.Disks.empty()) return {"", "  " + th.faint("no filesystem reported")};
  // Mount label is w/3 within 6..14, bar is w - lw - 24 within 6..20, and text takes the rest (at
  // least 8). For w = 60: lw = 14, bw = 20, vw = 21.
  const int lw = bound(w / 3, 6, 14);
  const int bw = bound(w - lw - 24, 6, 20);
  const int vw = std::max(w - lw - bw - 5, 8);
  Lines out{""};
  for (const auto& d : s.Disks) {
    out.push_back(th.meter(ui::trunc(d.Mount, lw), d.Pct, sysinfo::HumanKB(d.AvailKB) + " free", tui::diskLevel(d.Pct),
                           lw, bw, vw));
  }
  return out;
}

Lines netBody(const Context& c, const sysinfo::Snapshot& s, int w) {
  const ui::Theme& th = c.theme();
  const style::Glyphs& g = style::ActiveGlyphs();
  if (s.Nets.empty()) return {"", "  " + th.faint("no interface reported")};
  Lines out{""};
  for (const auto& n : s.Nets) {
    // State is cut or padded to exactly 4 cells, keeping addresses in one column. It is coloured
    // good only when the interface is up.
    const std::string state = ui::pad(ui::trunc(n.State, 4), 4);
    const std::string head =
        "  " + th.text(ui::pad(ui::trunc(n.Name, 8), 8)) + " " + (n.Up() ? th.good(state) : th.faint(state)) + " ";
    out.push_back(head + th.muted(ui::trunc(n.Addr.empty() ? std::string("no address") : n.Addr, std::max(w - 16, 8))));
    // The speed/signal line appears only if at least one of the two is known.
    if (!n.Speed.empty() || n.HasSignal) {
      std::vector<std::string> parts;
      if (!n.Speed.empty()) parts.push_back(n.Speed);
      if (n.HasSignal) parts.push_back(fmt::format("{:.0f} dBm", n.Signal));
      out.push_back("  " + th.faint(std::string(10, ' ') + ui::fitParts(" · ", std::max(w - 12, 8), parts)));
    }
    // The traffic line appears only when a counter is positive. Counters are floored at 0 before
    // the unsigned cast.
    if (n.RxBytes > 0 || n.TxBytes > 0) {
      const std::vector<std::string> parts = {
          std::string(10, ' ') + g.Down + " " + sysinfo::HumanRate(n.RxRate),
          g.Up + " " + sysinfo::HumanRate(n.TxRate),
          "rx " + sysinfo::HumanBytes(static_cast<uint64_t>(std::max<int64_t>(n.RxBytes, 0))),
          "tx " + sysinfo::HumanBytes(static_cast<uint64_t>(std::max<int64_t>(n.TxBytes, 0))),
      };
      out.push_back("  " + th.faint(ui::fitParts("  ", std::max(w - 2, 8), parts)));
    }
  }
  return out;
}

Lines svcBody(const Context& c, const sysinfo::Snapshot& s, int w) {
  const ui::Theme& th = c.theme();
  const style::Glyphs& g = style::ActiveGlyphs();
  const int vw = std::max(w - 14, 6);
  Lines out{""};
  out.push_back(th.kv("running", std::to_string(s.RunningServices), 10, vw));
  out.push_back(th.kv("failed", std::to_string(s.FailedServices), 10, vw));
  if (!s.FailedUnits.empty()) {
    out.emplace_back();
    for (const auto& u : s.FailedUnits) out.push_back("  " + th.danger(g.Err + " " + ui::trunc(u.Unit, std::max(w - 6, 8))));
  }
  if (!s.KeyServices.empty()) {
    out.emplace_back();
    out.push_back("  " + th.muted("notable"));
    const int nw = std::max(w - 20, 8);
    // At most 6 notable services, in stored order.
    const size_t n = std::min<size_t>(6, s.KeyServices.size());
    for (size_t i = 0; i < n; ++i) {
      const auto& u = s.KeyServices[i];
      std::string word;
      switch (u.Run) {
        case sysinfo::UnitRun::Running: word = th.good("running"); break;
        case sysinfo::UnitRun::Stopped: word = th.faint("stopped"); break;
        case sysinfo::UnitRun::Failed: word = th.danger("failed"); break;
        // For any other run state the unit's own state word is shown, in good colouring.
        case sysinfo::UnitRun::Other: word = th.good(u.State); break;
      }
      out.push_back("  " + th.muted(ui::pad(ui::trunc(u.Unit, nw), nw)) + word);
    }
  }
  if (!s.Users.empty()) {
    out.emplace_back();
    out.push_back("  " + th.muted("logged in"));
    // At most 3 logged-in users are listed.
    const size_t n = std::min<size_t>(3, s.Users.size());
    for (size_t i = 0; i < n; ++i) out.push_back("  " + th.faint(ui::trunc(s.Users[i], std::max(w - 6, 8))));
  }
  return out;
}

Lines procBody(const Context& c, const sysinfo::Snapshot& s, int w) {
  const ui::Theme& th = c.theme();
  // An empty process list yields this note instead of an empty table.
  if (s.Procs.empty()) return {"", "  " + th.faint("no process data (procfs and ps both unavailable)")};
  // The name column gets whatever the fixed PID, CPU%, MEM% and RSS columns leave, at least 10
  // cells.
  const int nw = std::max(w - 35, 10);
  Lines out{""};
  out.push_back("  " + th.muted(ui::pad("PID", 7) + ui::pad("PROCESS", nw) + ui::padLeft("CPU%", 7) + ui::padLeft("MEM%", 6) +
                                ui::padLeft("RSS", 10)));
  // The first 12 processes in snapshot order. No sorting happens here.
  const size_t n = std::min<size_t>(12, s.Procs.size());
  for (size_t i = 0; i < n; ++i) {
    const sysinfo::Proc& p = s.Procs[i];
    // A dash replaces the CPU figure when the snapshot has none. Colouring still follows p.CPU:
    // 90+ danger, 50+ warn.
    const std::string cpu = ui::padLeft(s.ProcsHaveCPU ? fmt::format("{:.1f}", p.CPU) : std::string("—"), 7);
    const std::string cpuShown = p.CPU >= 90 ? th.danger(cpu) : p.CPU >= 50 ? th.warn(cpu) : th.text(cpu);
    out.push_back("  " + th.faint(ui::pad(std::to_string(p.PID), 7)) + th.text(ui::pad(ui::trunc(p.Name, nw), nw)) + cpuShown +
                  th.text(ui::padLeft(fmt::format("{:.1f}", p.Mem), 6)) +
                  th.faint(ui::padLeft(sysinfo::HumanKB(p.RSSKB), 10)));
  }
  if (!s.ProcsHaveCPU) {
    out.emplace_back();
    out.push_back("  " + th.faint("cpu share needs a second sample — ordered by memory for now"));
  }
  return out;
}

// The snapshot may be null. The key list is fixed; the status line shows a check in progress
// first, then a pending schedule for the drawn host, else "nothing scheduled".
Lines powerBody(const Context& c, const State& sys, const sysinfo::Snapshot* s, int w) {
  const ui::Theme& th = c.theme();
  const style::Glyphs& g = style::ActiveGlyphs();
  auto keyLine = [&](std::string_view k, std::string_view label) {
    return "  " + th.inverse(" " + std::string(k) + " ") + " " + th.muted(label);
  };
  // A pending action is shown only when it was recorded for this same host string.
  const std::string target = c.drawnMonitor().String();
  Lines out;
  out.push_back(keyLine("s", "shut down now"));
  out.push_back(keyLine("b", "reboot now"));
  out.push_back(keyLine("S", "shut down in 5 minutes"));
  out.push_back(keyLine("B", "reboot in 5 minutes"));
  out.push_back(keyLine("c", "cancel a scheduled shutdown"));
  out.emplace_back();
  out.push_back("  " + th.faint(ui::trunc("actions run on " + target + " through sudo", std::max(w - 6, 10))));
  // Reports only whether a sudo secret is stored, never any part of it.
  out.push_back("  " + th.faint(settingsOf(c).SudoSecret.empty()
                                    ? "no sudo password stored — set one in Settings"
                                    : "sudo password is stored (sealed)"));
  if (sys.checking) {
    out.push_back("  " + th.warn(ui::trunc(sys.checkingWhat + ": checking…", std::max(w - 4, 10))));
  } else if (sys.pending.Set && sys.pendingHost == target) {
    out.push_back("  " + th.danger(ui::trunc(sys.pending.Describe(), std::max(w - 4, 10))));
  } else {
    out.push_back("  " + th.faint("nothing scheduled"));
  }
  out.emplace_back();
  out.push_back(keyLine("o", "monitor another host"));
  out.push_back(keyLine("r", "refresh now"));
  out.push_back(keyLine("l", "record metrics log"));
  out.push_back(keyLine("g", "services · " + g.Right + " t tools"));
  // Added only with a snapshot that has a positive temperature reading.
  if (s != nullptr && s->HasTemp && s->TempC > 0) {
    out.emplace_back();
    out.push_back("  " + th.faint("last sample " + sysinfo::HumanDuration(s->AgeAt(c.drawnTime())) + " ago"));
  }
  return out;
}

}  // namespace trel::screens::system
