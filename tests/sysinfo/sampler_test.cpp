/*
 * These tests drive Sampler with a scripted runner that hands it one collector output per sample,
 * as text lines such as cores, mem, load, stat, net, pstat/proc, temp and host. Sampler turns each
 * output into a snapshot. It works out CPU share and network rates against the last good sample of
 * the same target, and ranks processes through topProcs. It also keeps per-target histories capped
 * at 240 entries, tracks alert transitions and can append each sample to a JSON-lines log. The
 * last tests change its settings from inside the collector and call it from several threads at
 * once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "support/tempdir.hpp"
#include "sysinfo/sampler.hpp"

namespace trel::sysinfo {
namespace {

using namespace std::chrono_literals;

// Plays a list of collector outputs, one per sample; an entry starting
// with "!" is a failed run with that error and no output.
class scripted {
 public:
  // The outputs are played front to back.
  explicit scripted(std::vector<std::string> outs) : outs_(outs.begin(), outs.end()) {}
  Sampler::PlainRunner runner() {
    // The lambda captures this, so the scripted object must outlive every Sample call. The lock
    // serialises runs from several threads. Once the list is used up, every run returns empty
    // output with no error.
    return [this](const Target& t, std::chrono::nanoseconds timeout) {
      std::lock_guard lock(mu_);
      targets_.push_back(t.String());
      timeouts_.push_back(timeout);
      std::string o = outs_.empty() ? "" : outs_.front();
      if (!outs_.empty()) outs_.pop_front();
      if (!o.empty() && o[0] == '!') return ScriptOutput{"", base::Error(o.substr(1))};
      return ScriptOutput{o, std::nullopt};
    };
  }
  std::vector<std::chrono::nanoseconds> timeouts() {
    std::lock_guard lock(mu_);
    return timeouts_;
  }

 private:
  std::mutex mu_;
  std::deque<std::string> outs_;
  std::vector<std::string> targets_;
  std::vector<std::chrono::nanoseconds> timeouts_;
};

const Target kLocal{"local", std::nullopt};

// Builds one complete collector output. The stat line carries busy = total − idle, then idle, so
// its fields add up to total. Each sample sends twice as many bytes as it receives on eth0; new0
// stays at fixed counters. Memory is 1000 kB in total.
std::string host(int64_t total, int64_t idle, int64_t rx, const std::string& procs) {
  return "cores 2\nmem MemTotal: 1000\nmem MemAvailable: 500\nload 0.5 0.4 0.3\nstat " + std::to_string(total - idle) +
         " 0 0 " + std::to_string(idle) + " 0\nnet eth0 " + std::to_string(rx) + " " + std::to_string(rx * 2) +
         " up\nnet new0 5 5 up\npshell 50\npsize 4096\n" + procs;
}

// The first sample has no earlier counters: no CPU share, zero rates, processes ordered by memory.
// big's 300 pages × 4096 / 1024 = 1200 kB, which is 120% of the 1000 kB total. Between the two
// samples, total grows by 400 and idle by 300, giving 25% busy. busy's ticks grow by 100, so 100 ×
// 100 × 2 cores / 400 = 50%. The default timeout passed to the runner is 12 s.
TEST(Sampler, FirstAndSecondSample) {
  const std::string procs1 = "pstat 1 0 10 10 100 init\npstat 2 1 0 0 300 big\npstat 3 1 100 0 10 busy\n";
  const std::string procs2 = "pstat 1 0 20 10 100 init\npstat 2 1 0 0 300 big\npstat 3 1 200 0 10 busy\n";
  scripted run({host(1000, 800, 1000, procs1), host(1400, 1100, 5000, procs2)});
  Sampler s(run.runner());
  auto a = s.Sample(kLocal);
  EXPECT_EQ(a->Target, "local");
  EXPECT_FALSE(a->Err.has_value());
  EXPECT_FALSE(a->HasCPUPct);
  EXPECT_EQ(a->Nets[0].RxRate, 0);
  EXPECT_FALSE(a->ProcsHaveCPU);
  ASSERT_EQ(a->Procs.size(), 3u);
  EXPECT_EQ(a->Procs[0].Name, "big");  // by resident memory
  EXPECT_EQ(a->Procs[0].RSSKB, 1200);
  EXPECT_DOUBLE_EQ(a->Procs[0].Mem, 120);

  std::this_thread::sleep_for(50ms);
  auto b = s.Sample(kLocal);
  ASSERT_TRUE(b->HasCPUPct);
  EXPECT_DOUBLE_EQ(b->CPUPct, 100.0 * (1 - 300.0 / 400.0));
  EXPECT_GT(b->Nets[0].RxRate, 0);
  EXPECT_LE(b->Nets[0].RxRate, 4000 / 0.05);
  EXPECT_DOUBLE_EQ(b->Nets[0].TxRate, 2 * b->Nets[0].RxRate);
  EXPECT_EQ(b->Nets[1].RxRate, 0);  // no previous entry
  ASSERT_TRUE(b->ProcsHaveCPU);
  ASSERT_EQ(b->Procs.size(), 3u);
  EXPECT_EQ(b->Procs[0].Name, "busy");
  EXPECT_DOUBLE_EQ(b->Procs[0].CPU, 100.0 * 100 * 2 / 400);  // percent of one core
  EXPECT_EQ(b->Procs[1].Name, "init");
  EXPECT_DOUBLE_EQ(b->Procs[1].CPU, 10.0 * 100 * 2 / 400);
  EXPECT_EQ(b->Procs[2].CPU, 0);
  EXPECT_EQ(run.timeouts().front(), 12s);
}

// proc lines carry their own CPU figures, so even the first sample has CPU, and their given order
// is kept although pid 8 shows more CPU.
TEST(Sampler, FallbackProcLinesKeepTheirOrder) {
  const std::string out = "proc 9 1.0 0.1 100 a\nproc 8 50.0 0.2 200 b\n";
  scripted run({out, out});
  Sampler s(run.runner());
  for (int i = 0; i < 2; ++i) {
    auto snap = s.Sample(kLocal);
    ASSERT_EQ(snap->Procs.size(), 2u);
    EXPECT_TRUE(snap->ProcsHaveCPU);
    EXPECT_EQ(snap->Procs[0].PID, 9);
  }
}

// The arguments after cur, as used here, are cores, the interval in ticks, page size, the shell's
// pid, the limit and total memory. The shell (40) and its child (41) are left out, leaving 4 of 6.
// For pid 5, (20 − 10) ticks × 100 / 100 = 10%.
TEST(TopProcs, ExclusionsTiesAndLimit) {
  procTable prev = {{5, {1, 10, 0, 1, "a"}}, {6, {1, 10, 0, 1, "b"}}, {7, {1, 0, 0, 1, "c"}}};
  procTable cur = {{5, {1, 20, 0, 1, "a"}},   {6, {1, 20, 0, 1, "b"}},  {7, {1, 0, 0, 9, "c"}},
                   {8, {1, 0, 0, 9, "new"}},  {40, {1, 99, 0, 99, "shell"}}, {41, {40, 99, 0, 99, "child"}}};
  RankedProcs r = topProcs(&prev, cur, 0, 100, 0, 40, 24, 0);
  ASSERT_TRUE(r.HaveCPU);
  ASSERT_EQ(r.Procs.size(), 4u);
  EXPECT_EQ(r.Procs[0].PID, 5);  // equal CPU and memory: smaller pid first
  EXPECT_EQ(r.Procs[1].PID, 6);
  EXPECT_DOUBLE_EQ(r.Procs[0].CPU, 10);  // cores 0 counts as one core
  EXPECT_EQ(r.Procs[0].RSSKB, 4);  // pages of 4 kB when the page size is unknown
  EXPECT_EQ(r.Procs[0].Mem, 0);    // no total memory
  EXPECT_EQ(r.Procs[2].PID, 7);  // equal CPU 0: more memory first, then pid
  EXPECT_EQ(r.Procs[3].PID, 8);
  EXPECT_EQ(topProcs(&prev, cur, 4, 100, 1, 40, 2, 0).Procs.size(), 2u);
  // Without previous counters, or no interval: memory order, no CPU.
  r = topProcs(nullptr, cur, 4, 100, 1, 0, 24, 0);
  EXPECT_FALSE(r.HaveCPU);
  ASSERT_EQ(r.Procs.size(), 6u);  // shell pid 0: nothing left out
  EXPECT_EQ(r.Procs[0].PID, 40);
  EXPECT_FALSE(topProcs(&prev, cur, 4, 0, 1, 40, 24, 0).HaveCPU);
  EXPECT_TRUE(topProcs(&prev, {}, 4, 100, 1, 40, 24, 0).Procs.empty());
  // A counter reset gives 0, never a negative share.
  procTable reset = {{5, {1, 1, 0, 1, "a"}}};
  EXPECT_EQ(topProcs(&prev, reset, 4, 100, 1, 0, 24, 0).Procs[0].CPU, 0);
}

// Neither a failed run nor an empty output replaces the stored counters. The fourth sample is
// therefore compared with the first: total +1000, idle +500, 50%.
TEST(Sampler, FailedSampleKeepsTheLastGoodCounters) {
  scripted run({host(1000, 900, 0, ""), "!ssh: connection reset", "", host(2000, 1400, 0, "")});
  Sampler s(run.runner());
  (void)s.Sample(kLocal);
  auto failed = s.Sample(kLocal);
  ASSERT_TRUE(failed->Err.has_value());
  EXPECT_EQ(failed->Err->text(), "ssh: connection reset");
  EXPECT_FALSE(failed->HasCPUPct);
  auto empty = s.Sample(kLocal);
  EXPECT_FALSE(empty->HasCPUPct);
  auto good = s.Sample(kLocal);
  // Measured against the first sample, not against zeros since boot.
  ASSERT_TRUE(good->HasCPUPct);
  EXPECT_DOUBLE_EQ(good->CPUPct, 100.0 * (1 - 500.0 / 1000.0));
  // The load series still records every sample, failed ones as 0.
  EXPECT_EQ(s.History("local").Loads, (std::vector<double>{0.5, 0, 0, 0.5}));
}

// Counters lower than before are taken as a reset: no CPU figure, and rates of 0 instead of
// negative ones.
TEST(Sampler, CounterResetGivesNoCPUFigureAndZeroRates) {
  scripted run({host(5000, 4000, 9000, ""), host(100, 50, 10, "")});
  Sampler s(run.runner());
  (void)s.Sample(kLocal);
  auto b = s.Sample(kLocal);
  EXPECT_FALSE(b->HasCPUPct);
  EXPECT_EQ(b->Nets[0].RxRate, 0);
  EXPECT_EQ(b->Nets[0].TxRate, 0);
}

// 241 samples against a cap of 240, oldest dropped: temps 40..280 keep 41..280. Every stat delta
// is half idle, so CPU is 50%. The first sample gives no CPU, so CPU also holds 240 entries.
TEST(Sampler, HistoriesAreBoundedPerTarget) {
  std::vector<std::string> outs;
  for (int i = 0; i < 241; ++i) {
    const std::string x = std::to_string(50 * (i + 1));
    outs.push_back("temp " + std::to_string(40 + i) + "\nload " + std::to_string(i) + "\nstat " + x + " 0 0 " + x +
                   " 0\n");
  }
  scripted run(outs);
  Sampler s(run.runner());
  for (int i = 0; i < 241; ++i) (void)s.Sample(kLocal);
  HostHistory h = s.History("local");
  ASSERT_EQ(h.Temps.size(), 240u);
  EXPECT_EQ(h.Temps.front(), 41);
  EXPECT_EQ(h.Temps.back(), 280);
  ASSERT_EQ(h.Loads.size(), 240u);
  EXPECT_EQ(h.Loads.front(), 1);
  ASSERT_EQ(h.CPU.size(), 240u);
  EXPECT_DOUBLE_EQ(h.CPU.back(), 50);
  EXPECT_TRUE(s.History("other").Loads.empty());

  // Seeded series are stored at their given length, 300 here, until the next sample trims them to
  // 240. A sample without a stat line adds no CPU entry, so the empty seeded CPU series stays
  // empty.
  s.SeedHistory("pi", std::vector<double>(300, 1.0), std::vector<double>(300, 2.0), {});
  EXPECT_EQ(s.History("pi").Temps.size(), 300u);
  scripted one({"temp 50\nload 1\n"});
  Sampler t(one.runner());
  t.SeedHistory("pi", std::vector<double>(300, 1.0), std::vector<double>(300, 2.0), {});
  config::Device dev;
  dev.Name = "pi";
  (void)t.Sample(Target{"pi", dev});
  h = t.History("pi");
  EXPECT_EQ(h.Temps.size(), 240u);
  EXPECT_EQ(h.Temps.back(), 50);
  EXPECT_EQ(h.Loads.size(), 240u);
  EXPECT_TRUE(h.CPU.empty());
}

// It returns the new severity and whether it changed. The first report for a target never counts
// as a change, whatever its level.
TEST(Sampler, AlertTransition) {
  Sampler s([](const Target&, std::chrono::nanoseconds) { return ScriptOutput{}; });
  EXPECT_EQ(s.AlertTransition("local", Severity::Warn), (std::pair<Severity, bool>{Severity::Warn, false}));
  EXPECT_EQ(s.AlertTransition("local", Severity::Crit), (std::pair<Severity, bool>{Severity::Crit, true}));
  EXPECT_EQ(s.AlertTransition("local", Severity::Crit), (std::pair<Severity, bool>{Severity::Crit, false}));
  EXPECT_EQ(s.AlertTransition("local", Severity::OK), (std::pair<Severity, bool>{Severity::OK, true}));
  EXPECT_EQ(s.AlertTransition("pi", Severity::OK), (std::pair<Severity, bool>{Severity::OK, false}));
}

// The runner clears the log path during the second sample. Because the lock is released while the
// collector runs, that sample already sees the empty path and writes nothing, so the log holds one
// line. A log path under a regular file sets LogErr but leaves the sample's Err clear.
TEST(Sampler, TimeoutAndLogPathUnderTheLock) {
  trel::testing::TempDir dir;
  Sampler* self = nullptr;
  int calls = 0;
  Sampler s([&](const Target&, std::chrono::nanoseconds) {
    // The lock is free while the collector runs: the owner may change the
    // settings meanwhile, and the change reaches this very sample.
    if (++calls == 2) self->SetLogPath("");
    return ScriptOutput{"host x\n", std::nullopt};
  });
  self = &s;
  s.SetTimeout(0s);
  EXPECT_EQ(s.Timeout(), 0s);
  s.SetLogPath(dir.Path("m.jsonl"));
  auto a = s.Sample(kLocal);
  EXPECT_FALSE(a->LogErr.has_value());
  EXPECT_TRUE(dir.Exists("m.jsonl"));
  auto b = s.Sample(kLocal);
  EXPECT_EQ(s.LogPath(), "");
  const std::string log = dir.Read("m.jsonl").value_or("");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);

  ASSERT_TRUE(dir.Write("file", ""));
  s.SetLogPath(dir.Path("file/m.jsonl"));
  auto c = s.Sample(kLocal);
  ASSERT_TRUE(c->LogErr.has_value());
  EXPECT_FALSE(c->Err.has_value());
}

// Two workers share each target name. Clearing the vector joins the jthreads before the checks,
// and 2 × 100 samples stay under the 240 cap.
TEST(Sampler, ParallelSamplesOfSeveralTargets) {
  Sampler s([](const Target& t, std::chrono::nanoseconds) {
    return ScriptOutput{"load 1\nstat 10 0 0 5 0\nhost " + t.String() + "\n", std::nullopt};
  });
  std::atomic<int> bad{0};
  std::vector<std::jthread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      config::Device d;
      d.Name = "h" + std::to_string(w % 2);
      for (int i = 0; i < 100; ++i) {
        auto snap = s.Sample(Target{d.Name, d});
        if (snap->Host != d.Name) ++bad;
        (void)s.History(d.Name);
      }
    });
  }
  workers.clear();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(s.History("h0").Loads.size(), 200u);
}

}  // namespace
}  // namespace trel::sysinfo
