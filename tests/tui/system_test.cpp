// The System screen without a terminal: its keys, the choice of layout, row
// heights, the panel bodies on hand-made snapshots, and the power flow up to
// the command it would run (no power command runs here).

#include "screens/system/system.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "style/glyphs.hpp"
#include "style/profile.hpp"
#include "style/width.hpp"
#include "support/frames.hpp"
#include "support/model.hpp"
#include "support/tempdir.hpp"
#include "root/app.hpp"
#include "headless/demo.hpp"
#include "ui/dialog.hpp"
#include "headless/frame.hpp"

namespace trel::tui {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> rowsOf(const std::string& s) {
  std::vector<std::string> rows;
  std::stringstream ss(s);
  for (std::string line; std::getline(ss, line);) rows.push_back(line);
  return rows;
}

bool has(const std::string& s, const std::string& needle) { return s.find(needle) != std::string::npos; }

bool anyLine(const Lines& lines, const std::string& needle) {
  for (const auto& l : lines) {
    if (has(l, needle)) return true;
  }
  return false;
}

class System : public testkit::ModelTest {
 protected:
  void SetUp() override {
    style::SetColorProfile(style::Profile::kAscii);
    style::ForceGlyphs("unicode");
    ASSERT_NO_FATAL_FAILURE(openStore());
    build({.clock = base::Now, .steady = base::Clock::now});
    app_->screen = ScreenID::System;
  }
  // Builds a key message from a key name: a one-byte name also carries itself as the typed text,
  // and any longer name (including the two-byte "é") carries empty text. Both trailing flags are
  // false, and the Cmd returned by Update is handed back as it is.
  Cmd key(std::string name) { return app_->Update(Msg{KeyMsg{name, name.size() == 1 ? name : "", false, false}}); }
  // Runs the saving jobs of a command (settings saves) and hands their
  // messages back; worker jobs are left alone.
  Cmd saves(Cmd cmd) {
    // Only the command from the last job that produced a message is kept. If no serial job yields
    // a message, the default, empty Cmd comes back.
    Cmd last;
    // The stop source is never asked to stop, so each job runs to completion with a token that
    // stays unrequested.
    std::stop_source stop;
    // Only the serial jobs run, synchronously and in order, and each message is fed straight back
    // into Update. Worker jobs from cmd.jobs() are never started.
    for (auto& j : cmd.serial()) {
      if (MsgPtr m = j(stop.get_token())) last = app_->Update(*m);
    }
    return last;
  }
  // Every test that needs data starts from a fresh demo snapshot of the "local" host, which it may
  // then edit freely.
  static std::shared_ptr<sysinfo::Snapshot> snap() { return demoSnapshot("local"); }

};

// The table asserts that the heights always add up to the total and that extra rows go to the
// first entries. When the total cannot give each row at least six, fewer rows are returned: for
// example 17/3 gives {9, 8}, 23/4 gives {8, 8, 7}, and 24/4 still gives four rows of 6.
TEST(SplitHeights, RowsAddUpAndSmallAreasGetFewerRows) {
  struct Case {
    int total, n;
    std::vector<int> want;
  };
  // 5/4 collapses to one row of 5, and 0/3 to a single row of 0, so the result is never empty.
  const Case cases[] = {
      {40, 3, {14, 13, 13}}, {26, 4, {7, 7, 6, 6}}, {23, 4, {8, 8, 7}}, {24, 4, {6, 6, 6, 6}},
      {18, 3, {6, 6, 6}},    {17, 3, {9, 8}},       {5, 4, {5}},        {0, 3, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.total) + "/" + std::to_string(c.n));
    EXPECT_EQ(splitHeights(c.total, c.n), c.want);
  }
}

TEST_F(System, LayoutThresholdsAndEveryRowSpansThePanel) {
  app_->snap = snap();
  struct Case {
    int w, H;
    const char* layout;
  };
  // The pairs bracket each threshold by one cell or one row: wide needs at least 112 columns and
  // 34 rows, mid 92x26, narrow 80x24, and anything smaller falls back to the lone system panel.
  // For example, 112x33 drops to mid, and 91x26 drops to narrow.
  const Case cases[] = {
      {112, 37, "wide"},  {111, 37, "mid"},    {112, 33, "mid"},    {112, 34, "wide"},   {92, 26, "mid"},
      {91, 26, "narrow"}, {92, 25, "narrow"},  {80, 24, "narrow"},  {80, 23, "system"},  {40, 10, "system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.H));
    // The view is asked for W columns, and each returned row is expected to be exactly W+2 cells
    // wide and no other width.
    const int W = c.w + 2;
    const std::string v = systemView(*app_, app_->system, W, c.H);
    const auto rows = rowsOf(v);
    EXPECT_EQ(static_cast<int>(rows.size()), c.H);
    for (const auto& r : rows) EXPECT_EQ(static_cast<int>(style::StyledWidth(r)), W + 2) << r;
    // Each layout is recognised by the title of a panel only it shows, tested from the widest
    // down. The "system" fallback is recognised only by the first row's title.
    const std::string layout = has(v, "╭ Services ")          ? "wide"
                               : has(v, "╭ Top processes ")   ? "mid"
                               : has(v, "╭ Disks & network")  ? "narrow"
                               : has(rows[0], "╭ System local") ? "system"
                                                                : "?";
    EXPECT_EQ(layout, c.layout) << v;
  }
  // Narrow at 24 rows: four panels of six rows each.
  const auto rows = rowsOf(systemView(*app_, app_->system, 82, 24));
  // rfind(x, 0) == 0 is a starts-with test: rows 0, 6, 12 and 18 must each open a panel border.
  for (int i : {0, 6, 12, 18}) EXPECT_EQ(rows[static_cast<size_t>(i)].rfind("╭", 0), 0u) << i;
  EXPECT_EQ(rows[6].rfind("╭ Memory 36% ram ", 0), 0u);
  EXPECT_EQ(rows[18].rfind("╭ Power local ", 0), 0u);
}

TEST_F(System, NoSnapshotShowsOnlyTheCollectingPanel) {
  // The sizes cover the fallback size, a mid-sized area and one larger than the wide threshold.
  // With no snapshot, each of them shows the single collecting panel.
  for (auto [W, H] : std::vector<std::pair<int, int>>{{94, 37}, {40, 10}, {130, 50}}) {
    const auto rows = rowsOf(systemView(*app_, app_->system, W, H));
    ASSERT_EQ(static_cast<int>(rows.size()), H);
    EXPECT_EQ(rows[0].rfind("╭ System local ", 0), 0u) << rows[0];
    // Width check at W=40: "│", two spaces and the 28-cell message make 31 cells, then 10 pad
    // cells and the closing "│" make 42, which is W+2.
    EXPECT_EQ(rows[2], "│  collecting the first sample…" + std::string(static_cast<size_t>(W - 30), ' ') + "│");
    EXPECT_EQ(rows[4], "│  target local" + std::string(static_cast<size_t>(W - 14), ' ') + "│");
  }
}

TEST_F(System, Badges) {
  // A default-constructed snapshot exercises the badges' fallbacks when no CPU percentage, memory
  // total, interface or running services are set.
  sysinfo::Snapshot s;
  EXPECT_EQ(cpuBadge(s), "cpu");
  EXPECT_EQ(memBadge(s), "ram");
  EXPECT_EQ(netBadge(s), "no interface");
  EXPECT_EQ(procBadge(s), "by memory");
  EXPECT_EQ(svcBadge(s), "0 running");
  s.HasCPUPct = true;
  s.CPUPct = 12.5;
  s.Mem.TotalKB = 100;
  s.Mem.Pct = 0.364;
  s.ProcsHaveCPU = true;
  // With any failed services, the service badge reports the failed count in place of the running
  // count.
  s.RunningServices = 24;
  s.FailedServices = 2;
  // 12.5 is shown as "12%" and 0.364 as "36%".
  EXPECT_EQ(cpuBadge(s), "12% cpu");
  EXPECT_EQ(memBadge(s), "36% ram");
  EXPECT_EQ(procBadge(s), "by CPU");
  EXPECT_EQ(svcBadge(s), "2 failed");
}

TEST_F(System, KeysOfTheScreen) {
  // Names longer than one byte do nothing, however they start.
  for (const char* k : {"ctrl+s", "enter", "alt+s", "é", "f1", "ctrl+b"}) {
    Cmd c = key(k);
    EXPECT_FALSE(static_cast<bool>(c)) << k;
    EXPECT_FALSE(app_->system.checking) << k;
    EXPECT_EQ(app_->screen, ScreenID::System) << k;
  }
  // Each power key starts one check on a worker and opens nothing yet.
  for (const char* k : {"s", "b", "S", "B", "c"}) {
    // The checking flag is cleared before each key, because the press inside the loop sets it, and
    // otherwise the next key would meet the in-flight guard.
    app_->system.checking = false;
    Cmd c = key(k);
    EXPECT_EQ(c.jobs().size(), 1u) << k;
    EXPECT_TRUE(app_->system.checking) << k;
    EXPECT_FALSE(app_->modal) << k;
    EXPECT_FALSE(static_cast<bool>(key(k))) << "a second press while checking does nothing: " << k;
  }
  app_->system.checking = false;

  // r: a sample and the schedule read; only the read while a sample is in flight.
  EXPECT_EQ(key("r").jobs().size(), 2u);
  EXPECT_TRUE(app_->sampling);
  EXPECT_EQ(key("r").jobs().size(), 1u);

  // g: Services with a forced reload, no entry action; t: Tools, no command.
  app_->sampling = false;
  (void)key("g");
  EXPECT_EQ(app_->screen, ScreenID::Services);
  EXPECT_FALSE(app_->sampling) << "no entry action";
  // The screen is set back by hand because g has moved it to Services.
  app_->screen = ScreenID::System;
  EXPECT_FALSE(static_cast<bool>(key("t")));
  EXPECT_EQ(app_->screen, ScreenID::Tools);
}

TEST_F(System, MetricsSwitch) {
  (void)saves(key("l"));
  EXPECT_TRUE(store_->GetSettings().MetricsLog);
  EXPECT_EQ(app_->toast.text, "recording metrics to " + metricsPath(*app_));
  EXPECT_EQ(app_->toast.kind, ToastKind::OK);
  EXPECT_EQ(app_->sampler->LogPath(), metricsPath(*app_));
  (void)saves(key("l"));
  EXPECT_FALSE(store_->GetSettings().MetricsLog);
  EXPECT_EQ(app_->toast.text, "metrics recording off");
  EXPECT_EQ(app_->toast.kind, ToastKind::Warn);
  EXPECT_EQ(app_->sampler->LogPath(), "");
}

TEST_F(System, CycleTargetClearsThePreviousHostAtOnceAndDropsItsLateAnswers) {
  // Four devices are added, but only edge and pi-lab are ever chosen below: o goes local → edge →
  // pi-lab → local, and core-1 and old-tel never become the target.
  addDevice(testkit::device("core-1"));
  addDevice(testkit::device("pi-lab", {.type = "pi"}));
  addDevice(testkit::device("old-tel", {.protocol = "telnet", .type = "server"}));
  addDevice(testkit::device("edge", {.protocol = "", .type = "server"}));
  app_->snap = snap();
  app_->system.pending.Set = true;
  app_->services.list = demoServices();
  app_->services.loaded = true;
  seedDemo(*app_->network);
  // The settings save must run through saves() for the store's Monitor to change. Its returned
  // command is the one that asks for the new host's sample and schedule.
  Cmd next = saves(key("o"));
  EXPECT_EQ(store_->GetSettings().Monitor, "edge") << "the store keeps devices by name";
  EXPECT_EQ(app_->toast.text, "monitoring edge");
  EXPECT_FALSE(app_->snap) << "no panel of the previous host under the new one's power badge";
  EXPECT_FALSE(app_->system.pending.Set);
  EXPECT_TRUE(app_->services.list.empty() && !app_->services.loaded) << "no unit of the old host to act on at the new one";
  EXPECT_TRUE(app_->network->report.Ifaces.empty() && app_->network->wifi.empty() && !app_->network->loaded);
  EXPECT_EQ(next.jobs().size(), 2u) << "a sample and the schedule of the new host";
  EXPECT_TRUE(has(systemView(*app_, app_->system, 94, 37), "target edge"));

  // Late answers for local: a sample, a schedule, a privilege check.
  (void)app_->Update(Msg{MetricsMsg{snap()}});
  EXPECT_FALSE(app_->snap);
  sysinfo::Schedule sch;
  sch.Set = true;
  (void)app_->Update(Msg{PowerStatusMsg{sch, "local"}});
  EXPECT_FALSE(app_->system.pending.Set);
  (void)app_->Update(Msg{PowerStatusMsg{sch, "edge"}});
  EXPECT_TRUE(app_->system.pending.Set);
  app_->system.checking = true;
  (void)app_->Update(Msg{PowerCheckMsg{sysinfo::Target{"local", std::nullopt}, {"shutdown", 0, ""}, "", {}, {}}});
  EXPECT_FALSE(app_->modal) << "a check of another host opens no dialog";
  EXPECT_FALSE(app_->system.checking);

  (void)saves(key("o"));
  EXPECT_EQ(store_->GetSettings().Monitor, "pi-lab");
  (void)saves(key("o"));
  EXPECT_EQ(store_->GetSettings().Monitor, "local") << "wraps after the last candidate";
}

// ---- panel bodies ----

// The schedule is bound to the host it was read on: a switch made on
// another screen (which reads no schedule) leaves none of the old host's
// pending shutdown beside the new host's power keys.
TEST_F(System, ScheduleOfThePreviousHostIsNotDrawnAfterASwitchElsewhere) {
  addDevice(testkit::device("pi-lab", {.type = "pi"}));
  sysinfo::Schedule sch;
  sch.Set = true;
  sch.Mode = "poweroff";
  (void)app_->Update(Msg{PowerStatusMsg{sch, "local"}});
  // Index 8 of the power body is its schedule line. The lambda reads it afresh after each state
  // change.
  auto pendingLine = [&] { return powerBody(*app_, app_->system, nullptr, 60)[8]; };
  EXPECT_NE(pendingLine(), "  nothing scheduled");
  // The switch is made while the Services screen is showing, so no schedule read comes with it.
  // This isolates the host binding of the stored schedule.
  app_->screen = ScreenID::Services;
  (void)saves(key("o"));
  ASSERT_EQ(monitorTarget(*app_).String(), "pi-lab");
  app_->screen = ScreenID::System;
  EXPECT_EQ(pendingLine(), "  nothing scheduled");
  (void)app_->Update(Msg{PowerStatusMsg{sch, "pi-lab"}});
  EXPECT_NE(pendingLine(), "  nothing scheduled") << "the new host's own schedule is drawn";
}

TEST_F(System, HostPanelEdgeCases) {
  auto s = snap();
  // The error text is long enough that at width 40 the host panel cuts it with an ellipsis, while
  // the CPU panel's last line shows it whole.
  s->Err = base::Error("ssh pi-lab: connection refused");
  // Zero cores must print "?" rather than a count, and give the load bar an empty fill instead of
  // dividing by zero.
  s->Cores = 0;
  const Lines body = systemBody(*app_, *s, 40);
  EXPECT_EQ(body[0], "");
  EXPECT_EQ(body[1], "  HEALTH CRIT");
  EXPECT_EQ(body[2], "  ✗ cannot read metrics: ssh pi-lab: …");
  EXPECT_EQ(body[3], "");
  EXPECT_TRUE(anyLine(body, "  cores      ?"));
  EXPECT_FALSE(anyLine(body, "metrics →"));
  const Lines cpu = cpuBody(*app_, *s, 40);
  EXPECT_EQ(cpu.back(), "  ✗ ssh pi-lab: connection refused");
  EXPECT_EQ(cpu[cpu.size() - 2], "");
  EXPECT_EQ(cpu[2], "  load     ------------  0.42 0.31 0.28") << "cores 0: empty bar, level ok";

  // A bare snapshot shows "—" for host and arch, omits the model and boot lines entirely, and
  // still keeps a kernel line.
  sysinfo::Snapshot bare;
  const Lines b = systemBody(*app_, bare, 30);
  EXPECT_TRUE(anyLine(b, "  host       —"));
  EXPECT_TRUE(anyLine(b, "  arch       —"));
  EXPECT_FALSE(anyLine(b, "model"));
  EXPECT_FALSE(anyLine(b, "booted"));
  EXPECT_TRUE(anyLine(b, "  kernel"));
}

TEST_F(System, CpuPanelEdgeCases) {
  struct Case {
    const char* name;
    std::function<void(sysinfo::Snapshot&)> edit;
    std::vector<std::string> want;     // lines that must be there
    std::vector<std::string> absent;   // texts that must not
  };
  // Each case edits one demo snapshot and lists the texts that must appear and those that must
  // not. The same edit-and-check loop runs for every case.
  const Case cases[] = {
      {"no temperature", [](sysinfo::Snapshot& s) { s.HasTemp = false; s.TempC = 0; },
       {"  temp     ------------------------  n/a"}, {}},
      {"throttle word 0", [](sysinfo::Snapshot& s) { s.HasThrottle = true; s.Throttle = 0; },
       {"  throttle no flags (0x0)"}, {}},
      {"throttle 0x50005", [](sysinfo::Snapshot& s) { s.HasThrottle = true; s.Throttle = 0x50005; },
       {"  throttle under-voltage detected", "  throttle currently throttled"}, {"(earlier)"}},
      {"throttle 0x40000", [](sysinfo::Snapshot& s) { s.HasThrottle = true; s.Throttle = 0x40000; },
       {"  throttle throttling has occurred (earlier)"}, {}},
      {"no frequencies", [](sysinfo::Snapshot& s) { s.CurFreqMHz = s.MaxFreqMHz = 0; s.FreqMHz = 0; s.Governor.clear(); s.VoltV = 0; s.ClockMHz = 0; },
       {"  freq     —"}, {"governor", "volts", "clock"}},
      {"list frequency only", [](sysinfo::Snapshot& s) { s.CurFreqMHz = s.MaxFreqMHz = 0; s.FreqMHz = 1200; },
       {"  freq     1200 MHz"}, {}},
      {"hot and busy", [](sysinfo::Snapshot& s) { s.TempC = 81; s.CPUPct = 95; },
       {"  81.0°C", "  95%"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = snap();
    c.edit(*s);
    const Lines body = cpuBody(*app_, *s, 60);
    for (const auto& w : c.want) EXPECT_TRUE(anyLine(body, w)) << w;
    for (const auto& a : c.absent) EXPECT_FALSE(anyLine(body, a)) << a;
    // When throttling is reported, there is exactly one throttle row per expected flag line. A
    // throttle word of 0 still yields one row, hence the max with 1.
    if (s->HasThrottle) {
      const size_t rows = std::count_if(body.begin(), body.end(), [](const std::string& l) { return has(l, "throttle"); });
      EXPECT_EQ(rows, std::max<size_t>(c.want.size(), 1));
    }
  }
  // Sparklines need two points of the host's series; the blank line before them too.
  auto s = snap();
  Lines body = cpuBody(*app_, *s, 40);
  // Without history the body ends on the clock line, padded to the width of 40.
  EXPECT_EQ(body.back(), "  clock    600 MHz                     ");
  // One point per series is too few, so the body keeps its length. Two points add four lines: a
  // blank line and then the cpu, load and temp sparklines in that order.
  app_->series = sysinfo::HostHistory{{50}, {0.5}, {10}};
  EXPECT_EQ(cpuBody(*app_, *s, 40).size(), body.size());
  app_->series = sysinfo::HostHistory{{50, 60}, {0.5, 0.6}, {10, 20}};
  body = cpuBody(*app_, *s, 40);
  ASSERT_GE(body.size(), 4u);
  EXPECT_EQ(body[body.size() - 4], "");
  EXPECT_EQ(body[body.size() - 3].rfind("  cpu  ", 0), 0u);
  EXPECT_EQ(body[body.size() - 2].rfind("  load ", 0), 0u);
  EXPECT_EQ(body[body.size() - 1].rfind("  temp ", 0), 0u);
}

TEST_F(System, MemoryDiskNetworkServiceAndProcessEdgeCases) {
  auto s = snap();
  s->Swap = {};
  // The third process has zero resident memory. The expected list stops before it and shows only
  // the two with memory, largest first.
  s->Procs = {{1, "big", 0, 1, 2048}, {2, "small", 0, 1, 1024}, {3, "kthread", 0, 0, 0}};
  Lines mem = memBody(*app_, *s, 40);
  EXPECT_TRUE(anyLine(mem, "  swap   ----------  not configured"));
  std::vector<std::string> largest;
  // The loop keeps whatever follows the last "  largest" header, which is how the list's length is
  // measured.
  for (size_t i = 0; i < mem.size(); ++i) {
    if (mem[i] == "  largest") largest.assign(mem.begin() + static_cast<std::ptrdiff_t>(i) + 1, mem.end());
  }
  ASSERT_EQ(largest.size(), 2u) << "a process without resident memory ends the list";
  EXPECT_EQ(largest[0], "  big                             2.0 MB");
  s->Procs.clear();
  EXPECT_FALSE(anyLine(memBody(*app_, *s, 40), "largest"));
  // An empty process list makes the memory panel drop its largest section and the process panel
  // print a two-line notice.
  EXPECT_EQ(procBody(*app_, *s, 40), (Lines{"", "  no process data (procfs and ps both unavailable)"}));

  s->Disks.clear();
  EXPECT_EQ(diskBody(*app_, *s, 40), (Lines{"", "  no filesystem reported"}));
  // A down interface with no address collapses to one line. The up wireless interface takes four
  // lines: a blank line, its name line, a signal line and a rates line. Here 2048 received bytes
  // show as "2.0 KB" and the rx rate of 10 as "10 B/s".
  s->Nets = {sysinfo::NetIface{"eth9", "", "down", "", 0, 0, 0, 0, 0, false, sysinfo::OperState::Down}};
  EXPECT_EQ(netBody(*app_, *s, 40), (Lines{"", "  eth9     down no address"}));
  s->Nets = {sysinfo::NetIface{"wlan0", "10.1.1.2/24", "up", "", 2048, 0, 10, 0, -61, true, sysinfo::OperState::Up}};
  const Lines net = netBody(*app_, *s, 40);
  ASSERT_EQ(net.size(), 4u);
  EXPECT_EQ(net[2], "            -61 dBm");
  EXPECT_EQ(net[3], "            ▼ 10 B/s  ▲ 0 B/s  rx 2.0 KB");
  s->Nets.clear();
  EXPECT_EQ(netBody(*app_, *s, 40), (Lines{"", "  no interface reported"}));

  // Seven units in mixed states are given: "dead" is drawn as "stopped", and only the first six
  // are listed. The "✗ openvpn.service" line expected below comes from the demo snapshot, not from
  // this list.
  s->KeyServices = {{"a.service", "activating"}, {"b.service", "dead"},    {"c.service", "failed"},
                    {"d.service", "active"},     {"e.service", "running"}, {"f.service", "inactive"},
                    {"g.service", "running"}};
  s->Users = {"u1", "u2", "u3", "u4"};
  const Lines svc = svcBody(*app_, *s, 40);
  EXPECT_TRUE(anyLine(svc, "  a.service           activating"));
  EXPECT_TRUE(anyLine(svc, "  b.service           stopped"));
  EXPECT_TRUE(anyLine(svc, "  c.service           failed"));
  EXPECT_FALSE(anyLine(svc, "g.service")) << "six notable units at most";
  EXPECT_TRUE(anyLine(svc, "  u3"));
  EXPECT_FALSE(anyLine(svc, "u4")) << "three users at most";
  EXPECT_TRUE(anyLine(svc, "  ✗ openvpn.service"));

  s->Procs.clear();
  // Fourteen processes with descending CPU values are given, and only twelve rows are drawn.
  // Because the processes have CPU data, the memory-order note is absent.
  for (int i = 0; i < 14; ++i) s->Procs.push_back({100 + i, "p" + std::to_string(i), 95.0 - i * 25, 1, 1024});
  s->ProcsHaveCPU = true;
  const Lines procs = procBody(*app_, *s, 45);
  EXPECT_EQ(procs.size(), 14u) << "blank, header and twelve rows; no memory-order note";
  EXPECT_EQ(procs[1], "  PID    PROCESS      CPU%  MEM%       RSS");
  EXPECT_EQ(procs[2], "  100    p0           95.0   1.0    1.0 MB");
}

TEST_F(System, HostPanelNamesTheMetricsLogWhenRecording) {
  // The setting alone is not enough: applySettings must run before the panel shows the log path,
  // which sits after a blank line at the very end.
  ASSERT_TRUE(store_->SetSettings([](config::Settings& s) { s.MetricsLog = true; }).ok());
  applySettings(*app_);
  const Lines body = systemBody(*app_, *snap(), 40);
  EXPECT_EQ(body[body.size() - 2], "");
  EXPECT_EQ(body.back().rfind("  metrics → ", 0), 0u);
}

TEST_F(System, PowerPanelLines) {
  // Fourteen lines with no snapshot, the last being the key hint. A snapshot adds a fifteenth
  // "last sample" line. Dropping the temperature brings it back to fourteen, so in this case that
  // line is not added.
  Lines body = powerBody(*app_, app_->system, nullptr, 40);
  ASSERT_EQ(body.size(), 14u) << "no last-sample line without a snapshot";
  EXPECT_EQ(body[0], "   s  shut down now");
  EXPECT_EQ(body[4], "   c  cancel a scheduled shutdown");
  EXPECT_EQ(body[6], "  actions run on local through sudo");
  EXPECT_EQ(body[7], "  no sudo password stored — set one in Settings");
  EXPECT_EQ(body[8], "  nothing scheduled");
  EXPECT_EQ(body[13], "   g  services · " + style::ActiveGlyphs().Right + " t tools");
  auto s = snap();
  body = powerBody(*app_, app_->system, s.get(), 40);
  EXPECT_EQ(body.back().rfind("  last sample ", 0), 0u);
  s->HasTemp = false;
  EXPECT_EQ(powerBody(*app_, app_->system, s.get(), 40).size(), 14u);

  ASSERT_TRUE(store_->SetSettings([](config::Settings& st) { st.SudoSecret = "pw"; }).ok());
  applySettings(*app_);
  app_->system.pending.Set = true;
  app_->system.pending.Mode = "reboot";
  app_->system.pendingHost = "local";
  body = powerBody(*app_, app_->system, nullptr, 12);
  EXPECT_EQ(body[6], "  actions r…") << "cut to 10 cells";
  EXPECT_EQ(body[7], "  sudo password is stored (sealed)");
  EXPECT_EQ(body[8], "  reboot sc…");
}

// ---- power flow ----

TEST(PowerText, DialogMessageAndHistoryCommand) {
  // With no privilege, the message adds the reason and a warning line. An immediate shutdown ends
  // with the warning about unsaved work.
  sysinfo::PrivilegeCheck none{"none", false,
                               "no sudo: store the password in Settings, or add a NOPASSWD rule for shutdown/systemctl"};
  EXPECT_EQ(powerMessage("local", {"shutdown", 0, ""}, none, {}),
            "\nhost      local\ncommand   halt -p\nprivilege none — no sudo: store the password in Settings, or add a "
            "NOPASSWD rule for shutdown/systemctl\n          this action will fail until that is fixed\n"
            "\nshut down now on that machine, now — any unsaved work there is lost.");
  sysinfo::PrivilegeCheck root{"root", true, "Tessarn runs as root"};
  sysinfo::Schedule pending;
  pending.Set = true;
  pending.Mode = "reboot";
  // A five-minute reboot becomes "shutdown -r +5". The existing schedule gets its own "pending"
  // paragraph before the closing sentence.
  EXPECT_EQ(powerMessage("pi-lab", {"reboot", 5, ""}, root, pending),
            "\nhost      pi-lab\ncommand   shutdown -r +5\nprivilege root — Tessarn runs as root\n"
            "\npending   reboot scheduled\n\nreboot in 5 minute(s) on that machine");
  // Only the text from byte 79 on is compared, so the test checks just the closing sentence for a
  // cancel.
  EXPECT_EQ(powerMessage("local", {"cancel", 0, ""}, root, {}).substr(79),
            "\ncancel a pending shutdown on that machine");
  EXPECT_EQ(firstLine("a\nb"), "a");
  EXPECT_EQ(firstLine("ab"), "ab");
  EXPECT_EQ(firstLine(""), "");
}

TEST_F(System, RecordPowerEntries) {
  const sysinfo::Target local{"local", std::nullopt};
  sysinfo::Result ok;
  ok.Output = "  Reboot scheduled\n";
  // 1500.999 ms is recorded as 1500, so the duration is truncated rather than rounded.
  ok.Duration = 1500ms + 999us;
  sysinfo::RecordPower(*store_, local, {"reboot", 5, ""}, ok, std::nullopt);
  sysinfo::Result bad;
  bad.ExitCode = 1;
  sysinfo::RecordPower(*store_, local, {"reboot", 0, ""}, bad, base::Error("reboot now failed: denied"));
  // History comes back newest first: h[1] is the successful reboot, which was recorded first, and
  // h[0] is the failure.
  const auto h = store_->History();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[1].Command, "power reboot --in 5");
  EXPECT_EQ(h[1].Source, "power");
  EXPECT_EQ(h[1].Status, "ok");
  // The successful output is stored trimmed. For the failure, the error text replaces the output.
  EXPECT_EQ(h[1].Output, "Reboot scheduled");
  EXPECT_EQ(h[1].DurationMS, 1500);
  EXPECT_EQ(h[1].Device, "local");
  EXPECT_EQ(h[1].Host, "local");
  EXPECT_EQ(h[0].Command, "power reboot");
  EXPECT_EQ(h[0].Status, "error");
  EXPECT_EQ(h[0].ExitCode, 1);
  EXPECT_EQ(h[0].Output, "reboot now failed: denied");
}

// The dialog opens from the check's answer, ignores keys until it has been
// on the screen, and its confirm hands back the one command that acts.
TEST_F(System, DialogOpensFromTheCheckAndIgnoresKeysTypedBeforeItWasShown) {
  // The key only starts the privilege check. The toast and the power line show that it is running,
  // and enter is ignored because there is no dialog yet.
  Cmd check = key("s");
  ASSERT_EQ(check.jobs().size(), 1u);
  EXPECT_TRUE(has(app_->toast.text, "checking local"));
  EXPECT_TRUE(anyLine(powerBody(*app_, app_->system, nullptr, 40), "shut down now: checking…"));
  EXPECT_FALSE(static_cast<bool>(key("enter"))) << "enter before the dialog reaches the screen";

  sysinfo::PrivilegeCheck ok{"passwordless sudo", true, "passwordless sudo works"};
  (void)app_->Update(Msg{PowerCheckMsg{sysinfo::Target{"local", std::nullopt}, {"shutdown", 0, ""}, "", ok, {}}});
  ASSERT_TRUE(app_->modal);
  EXPECT_FALSE(app_->system.checking);
  EXPECT_EQ(app_->modal->title(), "Confirm shut down now");
  EXPECT_EQ(dialog<ui::Confirm>().button, "shut down now");
  EXPECT_TRUE(has(dialog<ui::Confirm>().message, "command   halt -p\n"));

  // Type-ahead: keys handled before the dialog was drawn are dropped.
  EXPECT_FALSE(static_cast<bool>(key("enter")));
  EXPECT_FALSE(static_cast<bool>(key("y")));
  ASSERT_TRUE(app_->modal);
  EXPECT_TRUE(has(app_->View(), "Confirm shut down now"));
  // Keys count only after frameShown reports the frame as shown. After that, enter closes the
  // dialog and returns the single action job with a warning toast.
  frameShown(*app_);
  Cmd act = key("enter");
  EXPECT_FALSE(app_->modal);
  EXPECT_EQ(act.jobs().size(), 1u) << "the action, on a worker (not run here)";
  EXPECT_EQ(app_->toast.text, "shut down now…");
  EXPECT_EQ(app_->toast.kind, ToastKind::Warn);

  // esc, once shown, cancels without a command.
  app_->system.checking = true;
  (void)app_->Update(Msg{PowerCheckMsg{sysinfo::Target{"local", std::nullopt}, {"cancel", 0, ""}, "", ok, {}}});
  frameShown(*app_);
  EXPECT_FALSE(static_cast<bool>(key("esc")));
  EXPECT_FALSE(app_->modal);
}

TEST_F(System, OutcomesToastAndRefreshTheSchedule) {
  // Both outcomes, success and failure, return one job that reads the schedule again. The failure
  // also opens a dialog whose only button is "close".
  Cmd done = app_->Update(Msg{PowerDoneMsg{"reboot now: accepted", ToastKind::OK}});
  EXPECT_EQ(app_->toast.text, "reboot now: accepted");
  EXPECT_EQ(done.jobs().size(), 1u) << "the schedule is read again";
  Cmd failed = app_->Update(Msg{PowerFailedMsg{"reboot now failed", "not permitted"}});
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(dialog<ui::Confirm>().button, "close");
  EXPECT_EQ(failed.jobs().size(), 1u) << "after a failure too";
}


// ---- headless frames of the demonstration data ----

// s without its first n cells (plain text).
std::string dropCells(const std::string& s, int n) {
  // Walks the string one UTF-8 character at a time: a lead byte plus its 10xxxxxx continuation
  // bytes. Each character's cell width is subtracted from n.
  size_t i = 0;
  while (i < s.size() && n > 0) {
    size_t len = 1;
    while (i + len < s.size() && (static_cast<unsigned char>(s[i + len]) & 0xC0) == 0x80) ++len;
    // A wide character that would cross the cut is dropped whole, leaving n negative. The result
    // is therefore never cut inside a character.
    n -= static_cast<int>(style::StyledWidth(s.substr(i, len)));
    i += len;
  }
  return s.substr(i);
}

// The screen's part of a demo frame: right of the rail, or under the tab bar.
std::string contentOf(const std::string& frame, int w, int h) {
  const auto rows = rowsOf(frame);
  // Below 84 columns the frame has a tab bar and content starts on row 2. Otherwise content starts
  // on row 1, to the right of a 24-cell rail.
  const bool tabs = w < 84;
  const int first = tabs ? 2 : 1;
  std::string out;
  // h-3 rows are taken from the first content row. rows.at throws if the frame has fewer rows than
  // that.
  for (int i = first; i < first + h - 3; ++i) {
    const std::string& r = rows.at(static_cast<size_t>(i));
    if (i > first) out += '\n';
    out += tabs ? r : dropCells(r, 24);
  }
  return out;
}

// The screen's part of the demo frame, byte for byte, at three sizes.
TEST_F(System, DemoFramesByteForByte) {
  for (auto [w, h] : {std::pair{120, 40}, std::pair{100, 30}, std::pair{80, 24}}) {
    const std::string name = "system-pane-" + std::to_string(w) + "x" + std::to_string(h) + ".txt";
    SCOPED_TRACE(name);
    // Each size renders a whole demo frame from the store. Only its content part, with a final
    // newline added, is compared with the named frame file.
    auto r = Frame(*store_, FrameRequest{" System ", w, h, "", "unicode", true});
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_TRUE(testing::MatchesFrameFile(contentOf(*r, w, h) + "\n", name)) << *r;
  }
}

}  // namespace
}  // namespace trel::tui
