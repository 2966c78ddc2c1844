/*
 * Checks the JSON line that metricLine renders for one snapshot, and AppendMetricsLog, which
 * appends such lines to a file. Snapshots come either from parseSnapshot on hand-written script
 * output or from a Sampler fed a scripted output twice, because rates and the CPU figure need a
 * previous sample. The byte-exact tests pin key order, rounding and which keys are optional. The
 * log tests check file and directory modes, refused symbolic links, error texts and relative
 * paths, and that concurrent appends from threads and a child process land as whole lines.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

#include "support/tempdir.hpp"
#include "sysinfo/metrics.hpp"
#include "sysinfo/parse.hpp"
#include "sysinfo/sampler.hpp"

namespace trel::sysinfo {
namespace {

using trel::testing::ReadFile;
using trel::testing::TempDir;

// A full sample of one host: run through a sampler twice so the rates and
// the CPU figure are set.
std::shared_ptr<Snapshot> fullSample() {
  // Counts invocations, captured by reference, so the scripted output can change its stat and
  // per-process lines between the baseline call and the second one.
  int call = 0;
  Sampler sampler([&call](const Target&, std::chrono::nanoseconds) {
    ++call;
    std::string out =
        "host pi4\nkernel Linux 6.1\nuptime 3600.5\nload 0.5 0.25 0.125\ntemp 48.333\ncurfreq 1500\n"
        "throttled 0x50005\nmem MemTotal: 1000\nmem MemAvailable: 400\nmem SwapTotal: 100\nmem SwapFree: 75\n"
        "disk / 1000 333 667 33%\nnet eth0 1000 2000 up 1000 10.0.0.2/24 -\nnet wlan0 0 0 down - - -\n"
        "cores 4\nfailed 2\npshell 1\n";
    // Only the first and fourth counters move, 100 → 200 and 100 → 400. That is a total rise of
    // 400, of which 300 is in the fourth, which matches the cpuPercent of 25 the exact-bytes test
    // expects.
    out += call == 1 ? "stat 100 0 0 100 0\n" : "stat 200 0 0 400 0\n";
    // Seven processes, pids 10 to 16, whose third field is call × pid, so it rises by the pid
    // between samples. The expected line shows cpuPercent equal to the pid and rssKB four times
    // the fifth field (16 → 64, which is 6.4% of MemTotal 1000).
    for (int pid = 10; pid < 17; ++pid) {
      out += "pstat " + std::to_string(pid) + " 2 " + std::to_string(call * pid) + " 0 " + std::to_string(pid) +
             " p" + std::to_string(pid) + "\n";
    }
    return ScriptOutput{out, std::nullopt};
  });
  Target t{"local", std::nullopt};
  (void)sampler.Sample(t);
  return sampler.Sample(t);
}

TEST(MetricLine, ExactBytes) {
  auto s = fullSample();
  // A 3600-second offset renders as +01:00, and the fractional .75 s is dropped from the time key.
  s->At = base::Time{1765832400'750000000, 3600, false};  // 2025-12-15T21:00:00.75+01:00
  // The rates depend on the real interval; pin them.
  s->Nets[0].RxRate = 1.125;
  // Rates are rounded to cents: 1.125 → 1.13 and 2/3 → 0.67.
  s->Nets[0].TxRate = 2.0 / 3;
  // Other derived figures in the line: memUsed is 1000 − 400 = 600 (60%), swapUsed is 100 − 75 =
  // 25, and 48.333 °C becomes 48.33. The throttled word is written in decimal, only five of the
  // seven processes appear, ordered by CPU, and the crit finding precedes the warn one.
  const std::string want =
      R"({"time":"2025-12-15T22:00:00+01:00","target":"local","host":"pi4","kernel":"Linux 6.1","uptimeSec":3600,)"
      R"("cpuPercent":25,"load1":0.5,"load5":0.25,"load15":0.125,"tempC":48.33,"freqMHz":1500,"throttled":327685,)"
      R"("memUsedKB":600,"memTotalKB":1000,"memPercent":60,"swapUsedKB":25,)"
      R"("disks":[{"mount":"/","usedKB":333,"availKB":667,"percent":33}],)"
      R"("nets":[{"name":"eth0","addr":"10.0.0.2/24","state":"up","rxBytesPerSec":1.13,"txBytesPerSec":0.67,)"
      R"("rxBytes":1000,"txBytes":2000},{"name":"wlan0","state":"down","rxBytesPerSec":0,"txBytesPerSec":0,)"
      R"("rxBytes":0,"txBytes":0}],)"
      R"("top":[{"pid":16,"name":"p16","cpuPercent":16,"memPercent":6.4,"rssKB":64},)"
      R"({"pid":15,"name":"p15","cpuPercent":15,"memPercent":6,"rssKB":60},)"
      R"({"pid":14,"name":"p14","cpuPercent":14,"memPercent":5.6,"rssKB":56},)"
      R"({"pid":13,"name":"p13","cpuPercent":13,"memPercent":5.2,"rssKB":52},)"
      R"({"pid":12,"name":"p12","cpuPercent":12,"memPercent":4.8,"rssKB":48}],)"
      R"("failedUnits":2,"health":"crit","findings":["crit: under-voltage detected, currently throttled",)"
      R"x("warn: 2 failed systemd unit(s)"]})x";
  EXPECT_EQ(metricLine(*s), want);
}

// The disk, interface and process objects status --json and the metrics
// log share: the status form writes the figures as they are, the log's
// rounds them to cents and adds the counters.
TEST(SampleObjects, BothFormsExactBytes) {
  // The percent is held as a fraction: 0.33333 is written as 33.333 by the status form and as
  // 33.33 by the metrics form.
  const std::vector<Disk> disks = {{"/", 1000, 333, 667, 0.33333}};
  NetIface n;
  n.Name = "eth0";
  n.Addr = "10.0.0.2/24";
  n.SetState("up");
  n.RxBytes = 5000;
  n.TxBytes = 7000;
  n.RxRate = 12.345;
  n.TxRate = 0.5;
  // A copy with the address cleared, showing that the addr key is omitted when empty.
  NetIface bare = n;
  bare.Name = "lo";
  bare.Addr.clear();
  std::vector<Proc> procs;
  // Six processes with identical figures, so the cut to five shows as p5 closing the array.
  for (int i = 1; i <= 6; ++i) procs.push_back({i, "p" + std::to_string(i), 12.345, 1.5, 2048});
  struct Case {
    SampleJSON form;
    std::string disks, nets, procs;
  };
  const Case cases[] = {
      {SampleJSON::kStatus, R"([{"mount":"/","usedKB":333,"availKB":667,"percent":33.333}])",
       R"([{"name":"eth0","addr":"10.0.0.2/24","state":"up","rxBytesPerSec":12.345,"txBytesPerSec":0.5},)"
       R"({"name":"lo","state":"up","rxBytesPerSec":12.345,"txBytesPerSec":0.5}])",
       R"({"pid":5,"name":"p5","cpuPercent":12.345,"memPercent":1.5}])"},
      {SampleJSON::kMetrics, R"([{"mount":"/","usedKB":333,"availKB":667,"percent":33.33}])",
       R"([{"name":"eth0","addr":"10.0.0.2/24","state":"up","rxBytesPerSec":12.35,"txBytesPerSec":0.5,)"
       R"("rxBytes":5000,"txBytes":7000},{"name":"lo","state":"up","rxBytesPerSec":12.35,"txBytesPerSec":0.5,)"
       R"("rxBytes":5000,"txBytes":7000}])",
       R"({"pid":5,"name":"p5","cpuPercent":12.345,"memPercent":1.5,"rssKB":2048}])"},
  };
  for (const Case& c : cases) {
    // Separate writers, so each Take returns just one array.
    base::JsonWriter d, i, p;
    writeDisks(d, disks, c.form);
    writeNets(i, {n, bare}, c.form);
    writeTopProcs(p, procs, c.form);
    EXPECT_EQ(d.Take(), c.disks);
    EXPECT_EQ(i.Take(), c.nets);
    const std::string got = p.Take();
    // Five processes at most; the last one shown is the fifth.
    EXPECT_EQ(std::count(got.begin(), got.end(), '{'), 5) << got;
    EXPECT_TRUE(got.ends_with(c.procs)) << got;
  }
}

TEST(MetricLine, FailedEmptySample) {
  // Empty text parses to a snapshot with no data. The error alone makes health crit and adds both
  // a crit finding and an error entry, while the optional keys stay out.
  auto s = parseSnapshot("");
  s->Target = "pi";
  // With zero offset and the last flag set, the time ends in Z.
  s->At = base::Time{1765832400'000000000, 0, true};
  s->Err = base::Error("ssh pi: connection refused");
  EXPECT_EQ(metricLine(*s),
            R"({"time":"2025-12-15T21:00:00Z","target":"pi","uptimeSec":0,"load1":0,"load5":0,"load15":0,)"
            R"("memUsedKB":0,"memTotalKB":0,"memPercent":0,"swapUsedKB":0,"failedUnits":0,"health":"crit",)"
            R"("findings":["crit: cannot read metrics: ssh pi: connection refused",)"
            R"("error: ssh pi: connection refused"]})");
}

TEST(MetricLine, OptionalKeysAndHostText) {
  // First sample: no CPU figure; no temperature, firmware or frequency.
  auto s = parseSnapshot("host a\"<b>&\xff\nmem MemTotal: 10\nmem MemAvailable: 5\n");
  // Only one sample was parsed, so the CPU figure and the other optional keys must be absent.
  const std::string line = metricLine(*s);
  for (const char* key : {"cpuPercent", "tempC", "throttled", "freqMHz", "disks", "nets", "top", "kernel"}) {
    EXPECT_EQ(line.find(std::string("\"") + key + "\""), std::string::npos) << key;
  }
  EXPECT_NE(line.find(R"("host":"a\"\u003cb\u003e\u0026\ufffd")"), std::string::npos) << line;
  // 5 of MemTotal 10 still available gives 50.
  EXPECT_NE(line.find(R"("memPercent":50)"), std::string::npos) << line;
}

TEST(AppendMetricsLog, CreatesPrivateFileAndDirectories) {
  TempDir dir;
  const std::string path = dir.Path("a/b/metrics.jsonl");
  auto s = parseSnapshot("host x\n");
  s->Target = "local";
  ASSERT_TRUE(AppendMetricsLog(path, s.get()).ok());
  // A second call must append rather than truncate, giving two identical lines.
  ASSERT_TRUE(AppendMetricsLog(path, s.get()).ok());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The log is owner-only (0600), and so is each directory created on the way (0700).
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir.Path("a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(dir.Path("a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string content = ReadFile(path).value_or("");
  const std::string line = metricLine(*s) + "\n";
  EXPECT_EQ(content, line + line);
}

TEST(AppendMetricsLog, NothingToDoAndErrors) {
  TempDir dir;
  auto s = parseSnapshot("");
  // An empty path or a null snapshot is a no-op that reports success and creates nothing.
  EXPECT_TRUE(AppendMetricsLog("", s.get()).ok());
  EXPECT_TRUE(AppendMetricsLog(dir.Path("m.jsonl"), nullptr).ok());
  EXPECT_FALSE(dir.Exists("m.jsonl"));
  ASSERT_TRUE(dir.Write("file", "x"));
  // A regular file in the parent chain makes directory creation fail with a not-a-directory
  // message.
  base::Status st = AppendMetricsLog(dir.Path("file/m.jsonl"), s.get());
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().text().find("not a directory"), std::string::npos) << st.error().text();
  st = AppendMetricsLog(dir.path(), s.get());  // a directory is not a log file
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().text().find("open " + dir.path()), std::string::npos) << st.error().text();
}

// A link planted in the log's place (in a shared /tmp, or in a log
// directory others could write) is refused, not written through: neither
// the file it names nor, for a dangling one, a new file there.
TEST(AppendMetricsLog, APlantedLinkIsNotFollowed) {
  TempDir dir;
  auto s = parseSnapshot("host x\n");
  ASSERT_TRUE(dir.Write("victim", "keep"));
  const struct {
    const char* name;
    const char* target;
  } cases[] = {{"to-a-file", "victim"}, {"dangling", "made-by-the-link"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string link = dir.Path(std::string(c.name) + ".jsonl");
    // One link points at an existing file, the other at a name that does not exist.
    ASSERT_EQ(::symlink(dir.Path(c.target).c_str(), link.c_str()), 0);
    base::Status st = AppendMetricsLog(link, s.get());
    ASSERT_FALSE(st.ok());
    // The exact text names the link path, not its target.
    EXPECT_EQ(st.error().text(), "open " + link + ": is a symbolic link");
  }
  EXPECT_EQ(ReadFile(dir.Path("victim")).value_or(""), "keep");
  EXPECT_FALSE(dir.Exists("made-by-the-link"));
}

TEST(AppendMetricsLog, RelativePathUsesTheCurrentDirectory) {
  TempDir dir;
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  // The working directory is process-wide, so it is restored before any assertion on st can return
  // early and leave later tests elsewhere.
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  auto s = parseSnapshot("");
  base::Status st = AppendMetricsLog("metrics.jsonl", s.get());
  ASSERT_EQ(::chdir(old), 0);
  ASSERT_TRUE(st.ok()) << st.error().text();
  EXPECT_TRUE(dir.Exists("metrics.jsonl"));
}

TEST(AppendMetricsLog, ConcurrentWritersNeverInterleave) {
  TempDir dir;
  const std::string path = dir.Path("m.jsonl");
  // Long lines (many interfaces), several writers at once, in threads and
  // in a child process.
  std::string text;
  // Two hundred interfaces make one line longer than 20000 bytes, so a writer that split its line
  // into several writes would show up as mixed lines.
  for (int i = 0; i < 200; ++i) text += "net eth" + std::to_string(i) + " 1 2 up 1000 10.0.0.1/24 -50\n";
  auto s = parseSnapshot(text);
  const std::string line = metricLine(*s) + "\n";
  ASSERT_GT(line.size(), 20000u);
  // The child appends 50 lines and leaves through _exit, skipping the exit handlers of the forked
  // test process.
  const pid_t child = ::fork();
  if (child == 0) {
    for (int i = 0; i < 50; ++i) (void)AppendMetricsLog(path, s.get());
    ::_exit(0);
  }
  std::vector<std::jthread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) EXPECT_TRUE(AppendMetricsLog(path, s.get()).ok());
    });
  }
  // Clearing the vector joins each jthread, so all 200 thread appends finish before the file is
  // read.
  writers.clear();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const std::string content = ReadFile(path).value_or("");
  // 4 threads × 50 plus 50 from the child gives 250 identical lines, each checked at every
  // multiple of the line size.
  ASSERT_EQ(content.size(), line.size() * 250);
  for (size_t off = 0; off < content.size(); off += line.size()) {
    ASSERT_EQ(content.compare(off, line.size(), line), 0) << "line at byte " << off;
  }
}

}  // namespace
}  // namespace trel::sysinfo
