// How many programs one collector run starts, counted through a PATH of
// wrappers that log their name and run the real program; the facts the
// script now reads from kernel files instead of asking a program; the one
// systemd listing; and an awk without strftime.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "support/tempdir.hpp"
#include "sysinfo/collect.hpp"
#include "sysinfo/parse.hpp"
#include "sysinfo/target.hpp"

namespace trel::sysinfo {
namespace {

using namespace std::chrono_literals;
using trel::testing::TempDir;

bool executable(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string part; std::getline(in, part, sep);) out.push_back(part);
  return out;
}

// PATH without the test stand-ins: the programs this machine really has.
std::string systemPath() {
  std::string out;
  for (const std::string& d : split(std::getenv("PATH") ? std::getenv("PATH") : "", ':')) {
    if (d.empty() || executable(d + "/standin")) continue;
    out += (out.empty() ? "" : ":") + d;
  }
  return out;
}

std::string which(const std::string& name) {
  for (const std::string& d : split(systemPath(), ':')) {
    if (executable(d + "/" + name)) return d + "/" + name;
  }
  return {};
}

class scopedPath {
 public:
  explicit scopedPath(const std::string& value) : old_(std::getenv("PATH")) { ::setenv("PATH", value.c_str(), 1); }
  ~scopedPath() { ::setenv("PATH", old_.c_str(), 1); }
  scopedPath(const scopedPath&) = delete;
  scopedPath& operator=(const scopedPath&) = delete;

 private:
  std::string old_;
};

// A PATH of one wrapper per program of `path` (the first of each name):
// the wrapper appends its name to `log` and runs the real program. The
// shell's keeps the recording PATH for the script it runs; every other one
// restores the real PATH, so what those programs start is not counted.
std::string recordingPath(const TempDir& dir, const std::string& path, const std::string& log,
                          const std::set<std::string>& without = {}) {
  std::set<std::string> seen = without;
  for (const std::string& d : split(path, ':')) {
    DIR* dp = ::opendir(d.c_str());
    if (dp == nullptr) continue;
    while (dirent* e = ::readdir(dp)) {
      const std::string name = e->d_name;
      const std::string full = d + "/" + name;
      if (name[0] == '.' || !executable(full) || !seen.insert(name).second) continue;
      EXPECT_TRUE(dir.Write("rec/" + name,
                            "#!/bin/sh\necho " + shellQuote(name) + " >>" + shellQuote(log) + "\n" +
                                (name == "sh" ? "" : "PATH=" + shellQuote(path) + " ") + "exec " + shellQuote(full) +
                                " \"$@\"\n",
                            0755));
    }
    ::closedir(dp);
  }
  return dir.Path("rec");
}

struct shellCase {
  const char* name;
  std::string sh;
  std::string awk;  // empty: the system's awk (mawk on Debian)
};

std::vector<shellCase> shells() {
  std::vector<shellCase> v;
  if (executable("/usr/bin/dash")) v.push_back({"dash+mawk", "/usr/bin/dash", ""});
  if (executable("/usr/bin/bash")) v.push_back({"bash+mawk", "/usr/bin/bash", ""});
  const std::string bb = which("busybox");
  if (!bb.empty()) {
    v.push_back({"busybox ash+awk", bb, bb});
    v.push_back({"dash+busybox awk", "/usr/bin/dash", bb});
  }
  return v;
}

// One collector run with the programs it started, in order.
struct recordedRun {
  std::string out;
  std::vector<std::string> programs;
};

recordedRun runRecorded(const shellCase& c, const std::set<std::string>& without = {},
                        const std::string& extraDir = "") {
  TempDir dir("trel-rec");
  EXPECT_TRUE(dir.Write("links/.keep", ""));
  EXPECT_EQ(::symlink(c.sh.c_str(), dir.Path("links/sh").c_str()), 0);
  if (!c.awk.empty()) {
    EXPECT_EQ(::symlink(c.awk.c_str(), dir.Path("links/awk").c_str()), 0);
  }
  const std::string path = dir.Path("links") + (extraDir.empty() ? "" : ":" + extraDir) + ":" + systemPath();
  const std::string log = dir.Path("programs.log");
  recordedRun r;
  {
    scopedPath p(recordingPath(dir, path, log, without));
    ScriptOutput s = runLocalScript(2min);
    EXPECT_FALSE(s.Err.has_value()) << s.Err->text();
    r.out = s.Output;
  }
  r.programs = split(dir.Read("programs.log").value_or(""), '\n');
  return r;
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : " ") + x;
  return s;
}

// The boot time as the host's clock reads it, from the kernel's own figure.
std::string bootTime() {
  std::ifstream in("/proc/stat");
  std::string key;
  long long btime = 0;
  while (in >> key) {
    if (key == "btime" && in >> btime) break;
    in.ignore(1 << 20, '\n');
  }
  const std::time_t t = static_cast<std::time_t>(btime);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

TEST(CollectorPrograms, AtMostSixPerSampleUnderEveryShellAndAwk) {
  const auto cases = shells();
  ASSERT_FALSE(cases.empty());
  utsname u{};
  ASSERT_EQ(::uname(&u), 0);
  for (const shellCase& c : cases) {
    SCOPED_TRACE(c.name);
    // systemctl is left out: this machine's systemd (if any) would add its
    // one listing; that call is counted below.
    recordedRun r = runRecorded(c, {"systemctl"});
    EXPECT_LE(r.programs.size(), 6u) << joined(r.programs);
    for (const char* gone : {"uname", "uptime", "getconf", "tr"}) {
      EXPECT_EQ(std::count(r.programs.begin(), r.programs.end(), gone), 0) << joined(r.programs);
    }
    // What those programs told before now comes from kernel files.
    auto s = parseSnapshot(r.out);
    EXPECT_EQ(s->Host, u.nodename);
    EXPECT_EQ(s->Kernel, std::string(u.sysname) + " " + u.release);
    EXPECT_EQ(s->Arch, u.machine);
    EXPECT_EQ(s->Boot, bootTime());
    EXPECT_NE(r.out.find("\npsize " + std::to_string(::sysconf(_SC_PAGESIZE)) + "\n"), std::string::npos);
  }
}

// A listing naming every watched unit, as a host running them all has it.
constexpr const char* kListing =
    "list-units) printf '%s\\n' 'cron.service loaded active running Cron' "
    "'docker.service loaded failed failed Docker' 'NetworkManager.service loaded activating start NM' "
    "'nginx.service loaded active reloading nginx' 'ssh.service loaded active running OpenSSH' "
    "'sshd.service loaded inactive dead sshd' 'systemd-networkd.service loaded active running networkd' "
    "'systemd-timesyncd.service loaded deactivating stop-sigterm timesyncd' "
    "'tmp.mount loaded active mounted /tmp';;\n";

TEST(CollectorPrograms, OneListingAnswersForEveryWatchedUnit) {
  const auto cases = shells();
  ASSERT_FALSE(cases.empty());
  TempDir dir;
  ASSERT_TRUE(dir.Write("systemctl.sh", std::string("case \"$1\" in\n") + kListing +
                                            "is-active) shift; for u in \"$@\"; do echo unasked; done;;\nesac\n"));
  ::setenv("TREL_STANDIN_DIR", dir.path().c_str(), 1);
  ::setenv("TREL_STANDIN_LOG", dir.Path("calls.log").c_str(), 1);
  // The tests' stand-in systemctl, a script, is asked even where systemd
  // does not run; it alone of the stand-ins.
  const std::string standins = split(std::getenv("PATH"), ':').front();
  ASSERT_TRUE(dir.Write("sd/.keep", ""));
  ASSERT_EQ(::symlink((standins + "/systemctl").c_str(), dir.Path("sd/systemctl").c_str()), 0);
  recordedRun r = runRecorded(cases.front(), {}, dir.Path("sd"));
  ::unsetenv("TREL_STANDIN_DIR");
  ::unsetenv("TREL_STANDIN_LOG");
  EXPECT_EQ(std::count(r.programs.begin(), r.programs.end(), "systemctl"), 1) << joined(r.programs);
  EXPECT_LE(r.programs.size(), 7u) << joined(r.programs);
  auto s = parseSnapshot(r.out);
  EXPECT_EQ(s->FailedUnits, (std::vector<ServiceRef>{{"docker.service", "failed"}}));
  EXPECT_EQ(s->RunningServices, 3);
  EXPECT_EQ(s->KeyServices, (std::vector<ServiceRef>{{"cron.service", "running"},
                                                     {"ssh.service", "running"},
                                                     {"systemd-networkd.service", "running"},
                                                     {"ssh", "active"},
                                                     {"sshd", "inactive"},
                                                     {"systemd-timesyncd", "deactivating"},
                                                     {"systemd-networkd", "active"},
                                                     {"NetworkManager", "activating"},
                                                     {"cron", "active"},
                                                     {"docker", "failed"},
                                                     {"nginx", "active"}}));
}

TEST(CollectorPrograms, AnAliasIsAskedForByName) {
  // sshd.service a link (an alias systemd resolves) in a unit directory of
  // the collector's own mount namespace; the listing does not hold it.
  if (which("unshare").empty() || !executable("/usr/bin/dash")) GTEST_SKIP() << "unshare is not installed";
  struct stat st {};
  if (::stat("/etc/systemd/system", &st) != 0) GTEST_SKIP() << "no /etc/systemd/system to lay over";
  TempDir dir;
  ASSERT_TRUE(dir.Write("collector.sh", CollectorScript()));
  ASSERT_TRUE(dir.Write("units/cron.service", "[Unit]\n"));
  ASSERT_EQ(::symlink("/lib/systemd/system/ssh.service", dir.Path("units/sshd.service").c_str()), 0);
  ASSERT_TRUE(dir.Write("standins/systemctl.sh",
                        "case \"$1\" in\n"
                        "list-units) echo 'ssh.service loaded active running OpenSSH';;\n"
                        "is-active) shift; for u in \"$@\"; do echo active; done;;\nesac\n"));
  ::setenv("TREL_STANDIN_DIR", dir.Path("standins").c_str(), 1);
  ::setenv("TREL_STANDIN_LOG", dir.Path("calls.log").c_str(), 1);
  ScriptOutput r = runLocalShell("exec unshare -m --propagation private sh -c " +
                                     shellQuote("mount --bind " + dir.Path("units") +
                                                " /etc/systemd/system && exec sh " + dir.Path("collector.sh")),
                                 2min);
  ::unsetenv("TREL_STANDIN_DIR");
  ::unsetenv("TREL_STANDIN_LOG");
  ASSERT_FALSE(r.Err.has_value()) << r.Err->text();
  if (r.Output.empty()) GTEST_SKIP() << "no mount namespaces here";
  auto s = parseSnapshot(r.Output);
  std::map<std::string, std::string> keys;
  for (const ServiceRef& k : s->KeyServices) keys[k.Unit] = k.State;
  EXPECT_EQ(keys["ssh"], "active");
  EXPECT_EQ(keys["sshd"], "active");   // what systemd said for the alias
  EXPECT_EQ(keys["cron"], "inactive");  // a unit file of its own, not loaded
  const std::string calls = dir.Read("calls.log").value_or("");
  EXPECT_NE(calls.find("systemctl\tis-active\tsshd\n"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("is-active\tssh\n"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("\tcron"), std::string::npos) << calls;
}

TEST(CollectorPrograms, AwkWithoutStrftimeGetsTheBootTimeFromUptime) {
  // This awk refuses any program that calls strftime, as one without it
  // does; the report comes whole, once, with the boot time from uptime.
  const std::string awk = which("awk");
  if (awk.empty() || which("uptime").empty()) GTEST_SKIP() << "awk or uptime is not installed";
  TempDir dir;
  ASSERT_TRUE(dir.Write("bin/awk", "#!/bin/sh\ncase \"$*\" in *strftime*) exit 2;; esac\nexec " + awk + " \"$@\"\n",
                        0755));
  std::string out;
  {
    scopedPath p(dir.Path("bin") + ":" + std::getenv("PATH"));
    ScriptOutput r = runLocalScript(2min);
    ASSERT_FALSE(r.Err.has_value()) << r.Err->text();
    out = r.Output;
  }
  std::istringstream in(out);
  std::map<std::string, int> seen;
  for (std::string l; std::getline(in, l);) ++seen[l.substr(0, l.find(' '))];
  for (const char* key : {"host", "boot", "stat", "failed", "pshell"}) EXPECT_EQ(seen[key], 1) << key << "\n" << out;
  auto s = parseSnapshot(out);
  // uptime counts back from the clock and may round to the next second.
  std::tm want{}, got{};
  ASSERT_NE(::strptime(bootTime().c_str(), "%Y-%m-%d %H:%M:%S", &want), nullptr);
  ASSERT_NE(::strptime(s->Boot.c_str(), "%Y-%m-%d %H:%M:%S", &got), nullptr) << s->Boot;
  want.tm_isdst = got.tm_isdst = -1;
  EXPECT_LE(std::abs(std::difftime(std::mktime(&got), std::mktime(&want))), 1.0) << s->Boot;
}

}  // namespace
}  // namespace trel::sysinfo
