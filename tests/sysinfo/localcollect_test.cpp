// The in-process report of this machine against the collector script run
// here at the same time: the same keys, and the same values wherever the
// host cannot change them between the two reads (its sessions and
// processes held still in namespaces of the test's own); on the real host, with
// board programs and systemd answering through stand-ins, and in a mount
// namespace whose /proc and /sys lack what some kernels and boards lack.
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <utmp.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>
#include <cstring>
#include <ctime>

#include "support/env.hpp"
#include "support/tempdir.hpp"
#include "sysinfo/collect.hpp"
#include "sysinfo/exec.hpp"
#include "sysinfo/localcollect.hpp"
#include "sysinfo/parse.hpp"
#include "sysinfo/sampler.hpp"
#include "sysinfo/target.hpp"

namespace trel::sysinfo {
namespace {

using namespace std::chrono_literals;
using trel::testing::TempDir;

// A shell command that runs one disabled case of this test program by
// itself: gtest's sharding (in the environment when the program runs as one
// shard of several) would leave it to one shard or none.
std::string runOwnCase(const std::string& name) {
  char self[4096] = {};
  if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return "false";
  return "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX " + shellQuote(self) +
         " --gtest_also_run_disabled_tests --gtest_filter=LocalCollector." + name;
}

struct line {
  std::string key;
  std::string rest;
};

std::vector<line> reportLines(const std::string& text) {
  std::vector<line> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    const size_t b = l.find(' ');
    v.push_back({l.substr(0, b), b == std::string::npos ? "" : l.substr(b + 1)});
  }
  return v;
}

std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> w;
  for (std::string x; in >> x;) w.push_back(x);
  return w;
}

// The lines whose whole text cannot change between two reads.
const std::set<std::string> kSteady = {"host",    "kernel",  "arch",       "cores",   "distro", "model",
                                       "cpuinfo", "boot",    "maxfreq",    "governor", "temp",   "volts",
                                       "clock",   "throttled", "psize",    "failed",  "running", "failedunit",
                                       "rununit", "key",     "user"};

// Everything the two reports must agree on, read on a host whose sessions
// and processes hold still (see SameReportAsTheScript).
void expectSameReport(const std::string& script, const std::string& local) {
  SCOPED_TRACE("script:\n" + script.substr(0, 3000) + "\nin-process:\n" + local.substr(0, 3000));
  const auto a = reportLines(script);
  const auto b = reportLines(local);
  // The same keys in the same order, the processes aside.
  std::vector<std::string> ka, kb;
  std::map<std::string, std::vector<std::string>> va, vb;
  std::map<int, std::string> pa, pb;  // pid -> "ppid name"
  auto take = [](const std::vector<line>& ls, std::vector<std::string>& keys,
                 std::map<std::string, std::vector<std::string>>& vals, std::map<int, std::string>& procs) {
    for (const line& l : ls) {
      if (l.key == "pstat") {
        // "pid ppid utime stime rss name": keep the parent and the name.
        size_t at = 0;
        for (int blank = 0; blank < 5 && at != std::string::npos; ++blank) at = l.rest.find(' ', at + 1);
        const auto w = words(l.rest);
        if (w.size() >= 6 && at != std::string::npos) procs[std::atoi(w[0].c_str())] = w[1] + " " + l.rest.substr(at + 1);
        continue;
      }
      if (l.key != "user") keys.push_back(l.key);
      vals[l.key].push_back(l.rest);
    }
  };
  take(a, ka, va, pa);
  take(b, kb, vb, pb);
  EXPECT_EQ(ka, kb);
  ASSERT_FALSE(va["user"].empty()) << "the fixed sessions are missing";
  for (const std::string& k : kSteady) EXPECT_EQ(va[k], vb[k]) << k;
  // Memory and swap sizes; disks by mount and size; interfaces but for
  // their counters.
  auto sizes = [](const std::vector<std::string>& mem) {
    std::vector<std::string> v;
    for (const std::string& m : mem) {
      if (m.rfind("MemTotal:", 0) == 0 || m.rfind("SwapTotal:", 0) == 0) v.push_back(m);
    }
    return v;
  };
  EXPECT_EQ(sizes(va["mem"]), sizes(vb["mem"]));
  auto mounts = [](const std::vector<std::string>& disks) {
    std::vector<std::string> v;
    for (const std::string& d : disks) {
      const auto w = words(d);
      v.push_back(w.size() >= 2 ? w[0] + " " + w[1] : d);
    }
    return v;
  };
  EXPECT_EQ(mounts(va["disk"]), mounts(vb["disk"]));
  auto ifaces = [](const std::vector<std::string>& nets) {
    std::vector<std::string> v;
    for (const std::string& n : nets) {
      auto w = words(n);
      if (w.size() == 7) w[1] = w[2] = "#";
      std::string s;
      for (const auto& x : w) s += x + " ";
      v.push_back(s);
    }
    return v;
  };
  EXPECT_EQ(ifaces(va["net"]), ifaces(vb["net"]));
  // The process tables: our own process in both, and the same processes
  // with the same parents and names once the script's own (its shell,
  // "pshell", and what that started) are left out.
  ASSERT_TRUE(pb.count(::getpid())) << "own process missing";
  ASSERT_EQ(va["pshell"].size(), 1u);
  std::set<int> scripts = {std::atoi(va["pshell"][0].c_str())};
  for (auto it = pa.begin(); it != pa.end();) {  // pids rise: a parent comes before its children
    if (scripts.count(it->first) || scripts.count(std::atoi(it->second.c_str()))) {
      scripts.insert(it->first);
      it = pa.erase(it);
    } else {
      ++it;
    }
  }
  EXPECT_EQ(pa, pb);

  // The snapshots: what the screens show, the same from either report.
  auto s = parseSnapshot(script);
  auto t = parseSnapshot(local);
  EXPECT_EQ(s->Host, t->Host);
  EXPECT_EQ(s->Kernel, t->Kernel);
  EXPECT_EQ(s->Distro, t->Distro);
  EXPECT_EQ(s->Model, t->Model);
  EXPECT_EQ(s->Cores, t->Cores);
  EXPECT_EQ(s->Boot, t->Boot);
  EXPECT_NEAR(static_cast<double>(s->UptimeSec), static_cast<double>(t->UptimeSec), 5);
  EXPECT_EQ(s->HasTemp, t->HasTemp);
  EXPECT_EQ(s->Mem.TotalKB, t->Mem.TotalKB);
  EXPECT_EQ(s->Swap.TotalKB, t->Swap.TotalKB);
  ASSERT_EQ(s->Disks.size(), t->Disks.size());
  for (size_t i = 0; i < s->Disks.size(); ++i) {
    EXPECT_EQ(s->Disks[i].Mount, t->Disks[i].Mount);
    EXPECT_EQ(s->Disks[i].SizeKB, t->Disks[i].SizeKB);
    EXPECT_NEAR(static_cast<double>(s->Disks[i].UsedKB), static_cast<double>(t->Disks[i].UsedKB), 1 << 20);
  }
  ASSERT_EQ(s->Nets.size(), t->Nets.size());
  for (size_t i = 0; i < s->Nets.size(); ++i) {
    EXPECT_EQ(s->Nets[i].Name, t->Nets[i].Name);
    EXPECT_EQ(s->Nets[i].Addr, t->Nets[i].Addr);
    EXPECT_EQ(s->Nets[i].State, t->Nets[i].State);
    EXPECT_EQ(s->Nets[i].Speed, t->Nets[i].Speed);
    EXPECT_EQ(s->Nets[i].HasSignal, t->Nets[i].HasSignal);
  }
  EXPECT_EQ(s->FailedServices, t->FailedServices);
  EXPECT_EQ(s->RunningServices, t->RunningServices);
  EXPECT_EQ(s->FailedUnits, t->FailedUnits);
  EXPECT_EQ(s->KeyServices, t->KeyServices);
  EXPECT_EQ(s->Users, t->Users);
}

// A utmp file as a board's login programs write it, laid out here byte by
// byte, not by the struct utmp of this build (which grows by 16 bytes with
// a 64-bit time_t on a 32-bit target): 384-byte records with 32-bit seconds
// on armhf and x86-64, 400-byte ones with 64-bit seconds on arm64.
#if __WORDSIZE == 32 || (defined(__WORDSIZE_TIME64_COMPAT32) && __WORDSIZE_TIME64_COMPAT32)
constexpr size_t kUtmpRecord = 384, kUtmpSecondsAt = 340, kUtmpSecondsSize = 4;
#else
constexpr size_t kUtmpRecord = 400, kUtmpSecondsAt = 344, kUtmpSecondsSize = 8;
#endif
struct session {
  int type;
  int32_t pid;
  const char* user;
  const char* tty;
  uint32_t sec;
};

std::string boardUtmp(const std::vector<session>& records) {
  std::string out;
  for (const session& r : records) {
    std::string rec(kUtmpRecord, '\0');
    auto put = [&rec](size_t at, const void* p, size_t n) { std::memcpy(rec.data() + at, p, n); };
    const auto type = static_cast<int16_t>(r.type);
    put(0, &type, 2);
    put(4, &r.pid, 4);
    put(8, r.tty, std::strlen(r.tty));     // ut_line[32]
    put(44, r.user, std::strlen(r.user));  // ut_user[32]
    const uint64_t sec = r.sec;  // little-endian: the low bytes first
    put(kUtmpSecondsAt, &sec, kUtmpSecondsSize);
    out += rec;
  }
  return out;
}

// The sessions of a board-layout file: user processes only, those whose
// process is gone left out, dates past 2038 kept (the seconds are unsigned
// in the file), and a torn last record ignored.
TEST(LocalCollector, SessionsOfABoardLayoutUtmp) {
  TempDir dir;
  ASSERT_TRUE(dir.Write("utmp", boardUtmp({{BOOT_TIME, 0, "reboot", "~", 1700000000},
                                           {LOGIN_PROCESS, 1, "LOGIN", "tty1", 1700000000},
                                           {USER_PROCESS, 1, "pi", "tty1", 1700000000},
                                           {USER_PROCESS, 0, "alice", "pts/0", 2147483648u},
                                           {USER_PROCESS, 0x7ffffff0, "gone", "pts/8", 1700000000},
                                           {USER_PROCESS, 0, "", "pts/9", 1700000000},
                                           {USER_PROCESS, 0, "bob", "pts/1", 4102444800u}}) +
                                std::string(200, 'x')));
  // who's date of those seconds in the local zone (the zone stays as it
  // is: no thread-safe way to change it here).
  auto who = [](int64_t secs) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t t = secs;
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s %2d %02d:%02d", kMonths[tm.tm_mon], tm.tm_mday, tm.tm_hour, tm.tm_min);
    return std::string(buf);
  };
  EXPECT_EQ(sessionLines(dir.Path("utmp")),
            (std::vector<std::string>{"pi tty1 " + who(1700000000), "alice pts/0 " + who(2147483648),
                                      "bob pts/1 " + who(4102444800)}));
  EXPECT_TRUE(sessionLines(dir.Path("missing")).empty());
}

struct programCase {
  const char* name;
  std::map<std::string, std::string> standins;  // stand-in scripts by program
};

// Run only from SameReportAsTheScript, on the host it fixes.
TEST(LocalCollector, DISABLED_SameReportInside) {
  const std::vector<programCase> cases = {
      {"stand-ins that print nothing", {}},
      {"a board and systemd",
       {{"vcgencmd",
         "case \"$1 $2\" in\n'measure_temp ') echo \"temp=48.3'C\";;\n'measure_volts core') echo 'volt=0.8500V';;\n"
         "'measure_clock arm') echo 'frequency(48)=1500398464';;\n'get_throttled ') echo 'throttled=0x50005';;\n"
         "esac\n"},
        {"systemctl",
         "case \"$1\" in\nlist-units) printf '%s\\n' 'avahi.service loaded active running Avahi' "
         "'bluetooth.service loaded failed failed Bluetooth' 'cron.service loaded active running Cron' "
         "'half.service loaded';;\n"
         "is-active) shift; for u in \"$@\"; do echo inactive; done;;\nesac\n"}}},
      {"a systemctl that answers one unit at a time",
       {{"systemctl", "[ \"$1\" = is-active ] || exit 0\n[ $# -eq 2 ] || { echo unknown; exit 3; }\n"
                      "[ \"$2\" = docker ] && echo active\nexit 0\n"}}},
  };
  for (const programCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [name, script] : c.standins) ASSERT_TRUE(dir.Write(name + ".sh", script));
    trel::testing::ScopedEnv env("TREL_STANDIN_DIR", dir.path());
    trel::testing::ScopedEnv log("TREL_STANDIN_LOG", dir.Path("calls.log"));
    ScriptOutput script = runLocalScript(2min);
    ScriptOutput local = collectLocal(2min);
    ASSERT_FALSE(script.Err.has_value()) << script.Err->text();
    ASSERT_FALSE(local.Err.has_value()) << local.Err->text();
    expectSameReport(script.Output, local.Output);
  }
}

TEST(LocalCollector, NoChildOnAPlainHost) {
  // Without board programs or systemd on PATH nothing is started: the only
  // shell on PATH records every start.
  TempDir dir;
  ASSERT_TRUE(dir.Write("bin/sh", "#!/bin/sh\necho started >>" + dir.Path("starts") + "\nexec /bin/sh \"$@\"\n", 0755));
  trel::testing::ScopedEnv path("PATH", dir.Path("bin"));
  ScriptOutput r = collectLocal(2min);
  ASSERT_FALSE(r.Err.has_value());
  EXPECT_FALSE(dir.Exists("starts"));
  auto s = parseSnapshot(r.Output);
  EXPECT_GT(s->Mem.TotalKB, 0);
  EXPECT_NE(r.Output.find("\nfailed \nrunning \n"), std::string::npos) << r.Output;
  // The recording shell itself works: the script run goes through it.
  ScriptOutput script = runLocalScript(2min);
  EXPECT_TRUE(dir.Exists("starts"));
}

TEST(LocalCollector, SampleOfThisMachineRanksProcessesByCPU) {
  // Through the sampler, as the interface and the status command sample:
  // the second sample has CPU figures, and our own process is among the
  // counters with no collector shell to leave out.
  Sampler sampler;
  auto first = sampler.Sample(Target{"local", std::nullopt});
  ASSERT_FALSE(first->Err.has_value());
  EXPECT_FALSE(first->ProcsHaveCPU);
  std::this_thread::sleep_for(50ms);
  auto second = sampler.Sample(Target{"local", std::nullopt});
  ASSERT_FALSE(second->Err.has_value());
  EXPECT_TRUE(second->ProcsHaveCPU);
  EXPECT_FALSE(second->Procs.empty());
}

TEST(LocalCollector, StopAndTimeOut) {
  // A stop before or while a program runs gives the cancel error and no
  // output; a program that outlives the time-out gives the time-out error.
  TempDir dir;
  ASSERT_TRUE(dir.Write("vcgencmd.sh", "sleep 600\n"));
  trel::testing::ScopedEnv env("TREL_STANDIN_DIR", dir.path());
  std::stop_source stopped;
  stopped.request_stop();
  ScriptOutput r = collectLocal(2min, stopped.get_token());
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->kind(), base::ErrorKind::kCanceled);
  EXPECT_EQ(r.Output, "");

  std::stop_source later;
  std::thread stopper([&later] {
    std::this_thread::sleep_for(200ms);
    later.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  r = collectLocal(5min, later.get_token());
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1min);  // far from the time-out and the sleep
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->kind(), base::ErrorKind::kCanceled);
}

// A program that hangs past the time-out loses only its own part of the
// sample: what the firmware answered before it and everything read
// in-process make the snapshot, with no error.
TEST(LocalCollector, HangingProgramLosesOnlyItsPart) {
  TempDir dir;
  ASSERT_TRUE(dir.Write("vcgencmd.sh", "[ \"$1\" = measure_temp ] && echo \"temp=48.3'C\"\nexit 0\n"));
  ASSERT_TRUE(dir.Write("systemctl.sh", "sleep 600\n"));
  trel::testing::ScopedEnv env("TREL_STANDIN_DIR", dir.path());
  const auto start = std::chrono::steady_clock::now();
  ScriptOutput r = collectLocal(15s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2min);  // far from the 10 min hang
  ASSERT_FALSE(r.Err.has_value()) << r.Err->text();
  auto snap = parseSnapshot(r.Output);
  utsname u{};
  ASSERT_EQ(::uname(&u), 0);
  EXPECT_EQ(snap->Host, u.nodename);
  EXPECT_GT(snap->Mem.TotalKB, 0);
  EXPECT_TRUE(snap->HasTemp);
  EXPECT_DOUBLE_EQ(snap->TempC, 48.3);
  EXPECT_TRUE(snap->KeyServices.empty());
}

// Run only from the namespace test below: writes the in-process report of
// the namespace it runs in to $TREL_LOCAL_REPORT.
TEST(LocalCollector, DISABLED_WriteReport) {
  const char* to = std::getenv("TREL_LOCAL_REPORT");
  ASSERT_NE(to, nullptr);
  ScriptOutput r = collectLocal(2min);
  ASSERT_FALSE(r.Err.has_value());
  std::ofstream(to) << r.Output;
}

TEST(LocalCollector, SameReportWhereFilesAreMissing) {
  // In a mount namespace: no cpu list (cores from the processor list), no
  // kernel files (the names from uname), no MemAvailable, a thermal zone,
  // cpufreq, and a wireless interface without a speed (its link report
  // from iw).
  if (::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "unshare is not installed";
  TempDir dir;
  ASSERT_TRUE(dir.Write("collector.sh", CollectorScript()));
  ASSERT_TRUE(dir.Write("empty/.keep", ""));
  ASSERT_TRUE(dir.Write("thermal/thermal_zone0/temp", "48312\n"));
  ASSERT_TRUE(dir.Write("cpu/cpu0/cpufreq/scaling_cur_freq", "1500000\n"));
  ASSERT_TRUE(dir.Write("cpu/cpu0/cpufreq/scaling_max_freq", "1800000\n"));
  ASSERT_TRUE(dir.Write("cpu/cpu0/cpufreq/scaling_governor", "ondemand\n"));
  ASSERT_TRUE(dir.Write("net/wlan0/wireless/.keep", ""));
  ASSERT_TRUE(dir.Write("net/wlan0/operstate", "up\n"));
  ASSERT_TRUE(dir.Write("net/wlan0/statistics/rx_bytes", "123456\n"));
  ASSERT_TRUE(dir.Write("net/wlan0/statistics/tx_bytes", "654321\n"));
  ASSERT_TRUE(dir.Write("net/eth9/operstate", "\n"));
  ASSERT_TRUE(dir.Write("net/eth9/speed", "1000\n"));
  ASSERT_TRUE(dir.Write("net/lo/operstate", "unknown\n"));
  ASSERT_TRUE(dir.Write("meminfo", "MemTotal:        1000 kB\nMemFree:          200 kB\nSwapTotal: 0 kB\n"));
  ASSERT_TRUE(dir.Write("standins/iw.sh",
                        "[ \"$*\" = 'dev wlan0 link' ] || exit 1\n"
                        "printf 'Connected to 00:11:22:33:44:55\\n\\trx bitrate: 65.0 MBit/s\\n'\n"));
  // Sessions: one that runs (pid 1), one whose process is gone, and a
  // record that is no session.
  const std::string sessions = boardUtmp({{USER_PROCESS, 1, "alice", "pts/7", 1700000000},
                                          {USER_PROCESS, 0x7ffffff0, "gone", "pts/8", 1700000000},
                                          {LOGIN_PROCESS, 1, "LOGIN", "tty1", 1700000000}});
  ASSERT_TRUE(dir.Write("utmp", sessions));
  trel::testing::ScopedEnv env("TREL_STANDIN_DIR", dir.Path("standins"));
  std::string inner;
  for (const auto& [from, to] : std::map<std::string, std::string>{{"thermal", "/sys/class/thermal"},
                                                                   {"cpu", "/sys/devices/system/cpu"},
                                                                   {"net", "/sys/class/net"},
                                                                   {"empty", "/proc/sys/kernel"},
                                                                   {"meminfo", "/proc/meminfo"}}) {
    inner += "mount --bind " + dir.Path(from) + " " + to + " && ";
  }
  inner += "mount -t tmpfs none /run && cp " + dir.Path("utmp") + " /run/utmp && ";
  inner += "sh " + dir.Path("collector.sh") + " >" + dir.Path("script.out") + " && TREL_LOCAL_REPORT=" +
           dir.Path("local.out") + " " + runOwnCase("DISABLED_WriteReport") + " >/dev/null 2>&1";
  ScriptOutput r = runLocalShell("unshare -m --propagation private sh -c " + shellQuote(inner) +
                                     " && echo done",
                                 120s);
  if (r.Output.find("done") == std::string::npos) GTEST_SKIP() << "no mount namespaces here: " << r.Output << inner;
  const std::string script = dir.Read("script.out").value_or("");
  const std::string local = dir.Read("local.out").value_or("");
  ASSERT_NE(script.find("\nnet wlan0 123456 654321 up 65.0 - -\n"), std::string::npos) << script;
  ASSERT_NE(script.find("\ncurfreq 1500\nmaxfreq 1800\ngovernor ondemand\n"), std::string::npos) << script;
  // The two processes are different ones: compare all but the processes.
  auto noProcs = [](const std::string& s) {
    std::string out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) {
      if (l.rfind("pstat ", 0) != 0 && l.rfind("pshell ", 0) != 0 && l.rfind("uptime ", 0) != 0 &&
          l.rfind("load ", 0) != 0 && l.rfind("stat ", 0) != 0 && l.rfind("disk ", 0) != 0 &&
          l.rfind("freq ", 0) != 0 && (l.rfind("net ", 0) != 0 || l.rfind("net eth", 0) == 0 ||
                                       l.rfind("net wlan", 0) == 0)) {
        out += l + "\n";
      }
    }
    return out;
  };
  EXPECT_EQ(noProcs(script), noProcs(local));
  auto s = parseSnapshot(local);
  EXPECT_EQ(s->Users.size(), 1u) << local;
  EXPECT_EQ(s->Users.empty() ? "" : s->Users[0].substr(0, 15), "alice pts/7 Nov");
  EXPECT_EQ(s->Mem.UsedKB, 1000);
  EXPECT_DOUBLE_EQ(s->TempC, 48.312);
  EXPECT_GT(s->Cores, 0);
  EXPECT_FALSE(s->Host.empty());
}

TEST(LocalCollector, SameReportAsTheScript) {
  // This machine as it is, but for what other work on it changes between
  // two reads: in a process namespace of its own (only our processes) and a
  // mount namespace whose utmp lists two fixed sessions of its first
  // process, the helper above reads the script's report and then its own.
  if (::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "unshare is not installed";
  TempDir dir;
  ASSERT_TRUE(dir.Write("utmp", boardUtmp({{USER_PROCESS, 1, "alice", "pts/7", 1700000000},
                                           {USER_PROCESS, 1, "bob", "tty1", 1700003600}})));
  const std::string utmp = dir.Path("utmp");
  // Over the host's utmp; where there is none, in a /run of its own that
  // keeps the one thing read there, whether systemd runs.
  std::string inner = "if [ -e /var/run/utmp ]; then mount --bind " + shellQuote(utmp) +
                      " /var/run/utmp; else mount -t tmpfs none /var/run && ";
  if (::access("/run/systemd/system", F_OK) == 0) inner += "mkdir -p /run/systemd/system && ";
  inner += "cp " + shellQuote(utmp) + " /var/run/utmp; fi && echo fixed && " + runOwnCase("DISABLED_SameReportInside") +
           " 2>&1; "
           "echo \"helper status $?\"";
  ScriptOutput r = runLocalShell("unshare -m -p -f --mount-proc --propagation private sh -c " + shellQuote(inner), 300s);
  if (r.Output.find("fixed\n") == std::string::npos) GTEST_SKIP() << "no namespaces here: " << r.Output;
  EXPECT_NE(r.Output.find("[  PASSED  ] 1 test"), std::string::npos) << r.Output;
  EXPECT_NE(r.Output.find("\nhelper status 0\n"), std::string::npos) << r.Output;
}

}  // namespace
}  // namespace trel::sysinfo
