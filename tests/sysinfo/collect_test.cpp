// The collector script on this machine's real /proc and /sys, under each
// shell and awk we support, compared with independent reads; board sources
// through stand-ins; the remote run over a real sshd.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "sshx/ssh.hpp"
#include "support/env.hpp"
#include "support/loopback.hpp"
#include "support/sshd.hpp"
#include "support/tempdir.hpp"
#include "sysinfo/collect.hpp"
#include "sysinfo/parse.hpp"
#include "sysinfo/sampler.hpp"

namespace trel::sysinfo {
namespace {

using namespace std::chrono_literals;
using trel::testing::TempDir;

// Checks for execute permission only, so a searchable directory with that name also passes.
bool exists(const std::string& p) { return ::access(p.c_str(), X_OK) == 0; }

// Walks PATH left to right and returns the first entry holding an executable NAME, the same order
// a shell's lookup uses. An unset PATH or no match gives an empty string.
std::string which(const std::string& name) {
  std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
  std::string dir;
  while (std::getline(path, dir, ':')) {
    if (exists(dir + "/" + name)) return dir + "/" + name;
  }
  return {};
}

// A directory of links put first on PATH: "sh" (and maybe "awk") chosen by
// the test, or, with `only`, nothing else on PATH at all.
class toolDir {
 public:
  // makePath reads dir_, which is declared before env_ and so is already created when env_'s
  // initializer runs. Destruction runs the other way: PATH is restored first, then the link
  // directory is removed.
  toolDir(const std::map<std::string, std::string>& links, bool only)
      : env_("PATH", makePath(links, only)) {}

 private:
  std::string makePath(const std::map<std::string, std::string>& links, bool only) {
    for (const auto& [name, target] : links) {
      std::filesystem::create_symlink(target, dir_.Path(name));
    }
    // With only set, PATH is the link directory alone, so every tool the collector finds must be
    // one of the links.
    return only ? dir_.path() : dir_.path() + ":" + std::getenv("PATH");
  }
  TempDir dir_{"trel-tools"};
  trel::testing::ScopedEnv env_;
};

std::string readAll(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Reads /proc/meminfo as key and number pairs and returns -1 when there is no MemTotal line.
int64_t memTotalKB() {
  std::istringstream in(readAll("/proc/meminfo"));
  std::string key;
  int64_t v = 0;
  while (in >> key >> v) {
    if (key == "MemTotal:") return v;
    // Skips the rest of the line (the unit, such as "kB") so that the next extraction starts at a
    // key.
    in.ignore(1 << 20, '\n');
  }
  return -1;
}

// Names of the non-loopback interfaces that have a link-level (AF_PACKET) entry, and each
// interface's first IPv4 address written as "a.b.c.d/prefix".
struct ifaceFacts {
  std::set<std::string> names;
  std::map<std::string, std::string> firstIPv4;
};

ifaceFacts interfaces() {
  ifaceFacts f;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return f;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // Entries without an address are skipped, and "lo" is left out of both sets, because the test
    // expects the collector's list without it.
    if (a->ifa_addr == nullptr || std::string(a->ifa_name) == "lo") continue;
    if (a->ifa_addr->sa_family == AF_PACKET) f.names.insert(a->ifa_name);
    if (a->ifa_addr->sa_family == AF_INET && !f.firstIPv4.count(a->ifa_name)) {
      char buf[INET_ADDRSTRLEN];
      const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      const auto* mask = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask);
      ::inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf);
      const int prefix = __builtin_popcount(mask->sin_addr.s_addr);
      std::string base = a->ifa_name;
      // emplace keeps the first address stored for the base name, so an alias such as "eth0:1"
      // never replaces eth0's own address.
      if (auto colon = base.find(':'); colon != std::string::npos) base.resize(colon);  // an alias label
      f.firstIPv4.emplace(base, std::string(buf) + "/" + std::to_string(prefix));
    }
  }
  ::freeifaddrs(list);
  return f;
}

// The source of the filesystem mounted on "/".
std::string rootSource() {
  // The last mount on "/" wins, which is the one on top when mounts are stacked; getline drops the
  // remaining fields of each line.
  std::istringstream in(readAll("/proc/self/mounts"));
  std::string src, mnt, rest, found;
  while (in >> src >> mnt) {
    std::getline(in, rest);
    if (mnt == "/") found = src;
  }
  return found;
}

// Everything the collector reports about this machine, checked against
// what the kernel and libc say directly.
void checkRealHost(const std::string& out, bool haveGetconf) {
  // The first 4000 characters of the report are attached to every failure in this check.
  SCOPED_TRACE(out.substr(0, 4000));
  auto s = parseSnapshot(out);
  utsname u{};
  ASSERT_EQ(::uname(&u), 0);
  EXPECT_EQ(s->Host, u.nodename);
  EXPECT_EQ(s->Kernel, std::string(u.sysname) + " " + u.release);
  EXPECT_EQ(s->Arch, u.machine);
  EXPECT_EQ(s->Cores, ::sysconf(_SC_NPROCESSORS_ONLN));
  EXPECT_EQ(s->Mem.TotalKB, memTotalKB());
  EXPECT_GT(s->UptimeSec, 0);
  EXPECT_NE(out.find("\nstat "), std::string::npos);
  const ifaceFacts ifs = interfaces();
  std::set<std::string> got;
  for (const NetIface& n : s->Nets) {
    got.insert(n.Name);
    auto it = ifs.firstIPv4.find(n.Name);
    EXPECT_EQ(n.Addr, it == ifs.firstIPv4.end() ? "" : it->second) << n.Name;
    EXPECT_FALSE(n.State.empty());
  }
  EXPECT_EQ(got, ifs.names);
  const std::string src = rootSource();
  static const std::set<std::string> skipped = {"tmpfs", "devtmpfs", "none", "overlay", "shm", "udev", "ramfs",
                                                "squashfs"};
  // A root on one of these pseudo or overlay sources is expected to have no entry in the report;
  // any other root must have one whose size matches statvfs exactly.
  if (skipped.count(src)) {
    EXPECT_FALSE(s->Root().has_value());
  } else {
    struct statvfs st {};
    ASSERT_EQ(::statvfs("/", &st), 0);
    auto root = s->Root();
    ASSERT_TRUE(root.has_value()) << "root source " << src;
    // In 64 bits: a 32-bit unsigned long wraps past 4 GiB.
    EXPECT_EQ(root->SizeKB, static_cast<int64_t>(uint64_t{st.f_blocks} * st.f_frsize / 1024));
    // The computation is done in 64 bits for the same reason as the size. The tolerance of 1 << 20
    // KiB is 1 GiB.
    const auto avail = static_cast<int64_t>(uint64_t{st.f_bavail} * st.f_frsize / 1024);
    EXPECT_NEAR(static_cast<double>(root->AvailKB), static_cast<double>(avail), 1 << 20);  // others write meanwhile
  }
  // Our own process is among the counters, with its parent and name.
  const std::string comm = readAll("/proc/self/comm");
  // The test's own line starts with its pid and its parent's pid. The name is the last
  // blank-separated field and is compared with /proc/self/comm without its trailing newline.
  const std::string mine = "\npstat " + std::to_string(::getpid()) + " " + std::to_string(::getppid()) + " ";
  const size_t at = out.find(mine);
  ASSERT_NE(at, std::string::npos);
  const std::string line = out.substr(at + 1, out.find('\n', at + 1) - at - 1);
  EXPECT_EQ(line.substr(line.rfind(' ') + 1), comm.substr(0, comm.size() - 1)) << line;
  // The page size comes from the kernel's smaps, else from getconf, else 4096.
  const bool known = haveGetconf || ::access("/proc/self/smaps", R_OK) == 0;
  EXPECT_NE(out.find(known ? "\npsize " + std::to_string(::sysconf(_SC_PAGESIZE)) + "\n" : "\npsize 4096\n"),
            std::string::npos);
  // No process below the collector's own children is reported.
  std::map<int, int> parent;
  std::istringstream lines(out);
  std::string l;
  int shell = 0;
  while (std::getline(lines, l)) {
    // Skipping the 7 characters of "pshell " leaves the collector shell's pid.
    if (l.rfind("pshell ", 0) == 0) shell = std::atoi(l.c_str() + 7);
    int pid = 0, ppid = 0;
    if (std::sscanf(l.c_str(), "pstat %d %d", &pid, &ppid) == 2) parent[pid] = ppid;
  }
  ASSERT_GT(shell, 0);
  // Direct children of the shell are allowed. For any other process, its ancestors are followed
  // through the parent map for up to 64 steps; meeting the shell means a deeper descendant was
  // reported. The step limit ends the walk even if the map holds a cycle.
  for (const auto& [pid, ppid] : parent) {
    if (ppid == shell || pid == shell) continue;
    int up = ppid;
    for (int depth = 0; depth < 64 && parent.count(up); ++depth) {
      up = parent[up];
      EXPECT_NE(up, shell) << "pid " << pid << " descends from the collector";
    }
  }
  // The ranking leaves the collector's shell and its children out.
  Sampler sampler([&out](const Target&, std::chrono::nanoseconds) { return ScriptOutput{out, std::nullopt}; });
  const auto ranked = sampler.Sample(Target{"local", std::nullopt});
  for (const Proc& p : ranked->Procs) {
    EXPECT_NE(p.PID, shell);
    // For a pid with no pstat line, operator[] inserts 0, which never equals the shell's positive
    // pid.
    EXPECT_NE(parent[p.PID], shell);
  }
}

struct shellCase {
  const char* name;
  std::string sh;
  std::string awk;  // empty: the system's awk (mawk on Debian)
};

// Only combinations present on this machine are listed. busybox is linked under the names sh and
// awk and acts as the applet it is called by, so it supplies both the shell and the awk.
std::vector<shellCase> shells() {
  std::vector<shellCase> v;
  if (exists("/usr/bin/dash")) v.push_back({"dash+mawk", "/usr/bin/dash", ""});
  if (exists("/usr/bin/bash")) v.push_back({"bash+mawk", "/usr/bin/bash", ""});
  const std::string bb = which("busybox");
  if (!bb.empty()) {
    v.push_back({"busybox ash+awk", bb, bb});
    v.push_back({"dash+busybox awk", "/usr/bin/dash", bb});
  }
  const std::string gawk = which("gawk");
  if (!gawk.empty()) v.push_back({"dash+gawk", "/usr/bin/dash", gawk});
  return v;
}

TEST(Collector, RealHostUnderEveryShellAndAwk) {
  const auto cases = shells();
  ASSERT_FALSE(cases.empty());
  for (const shellCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> links = {{"sh", c.sh}};
    if (!c.awk.empty()) links["awk"] = c.awk;
    // toolDir lives for one loop pass, so PATH is restored before the next case builds its own.
    toolDir tools(links, false);
    ScriptOutput r = runLocalScript(2min);
    ASSERT_FALSE(r.Err.has_value()) << r.Err->text();
    checkRealHost(r.Output, true);
  }
}

TEST(Collector, BusyboxOnlyHost) {
  const std::string bb = which("busybox");
  if (bb.empty()) GTEST_SKIP() << "busybox is not installed";
  std::map<std::string, std::string> links;
  // Every tool here is a busybox link and only is set, so getconf, systemctl and vcgencmd cannot
  // be found.
  for (const char* a : {"sh", "awk", "grep", "df", "ip", "uname", "uptime", "who", "ps", "tr", "ifconfig"}) {
    links[a] = bb;
  }
  toolDir tools(links, true);  // no getconf, no systemctl, no vcgencmd
  ScriptOutput r = runLocalScript(2min);
  ASSERT_FALSE(r.Err.has_value()) << r.Err->text();
  checkRealHost(r.Output, false);
  // Without systemctl the failed and running lines are expected to be empty; without vcgencmd the
  // temp line is empty and the thermal line follows it.
  EXPECT_NE(r.Output.find("\nfailed \nrunning \n"), std::string::npos);
  EXPECT_NE(r.Output.find("\ntemp \nthermal "), std::string::npos);
}

TEST(Collector, IfconfigWhenIpIsMissing) {
  std::map<std::string, std::string> links;
  // ip is left out of the links on purpose, so the collector has to use ifconfig. A missing tool
  // skips the test instead of failing it.
  for (const char* t : {"sh", "awk", "grep", "df", "uname", "uptime", "who", "getconf", "tr", "ifconfig"}) {
    const std::string p = which(t);
    if (p.empty()) GTEST_SKIP() << t << " is not installed";
    links[t] = p;
  }
  toolDir tools(links, true);
  ScriptOutput r = runLocalScript(2min);
  ASSERT_FALSE(r.Err.has_value()) << r.Err->text();
  checkRealHost(r.Output, true);
}

TEST(Collector, ScriptPassesShellcheck) {
  const std::string sc = which("shellcheck");
  if (sc.empty()) GTEST_SKIP() << "shellcheck is not installed";
  TempDir dir;
  ASSERT_TRUE(dir.Write("collector.sh", CollectorScript()));
  const std::string cmd = sc + " -s sh " + dir.Path("collector.sh") + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << out;
}

// A child process named by the test; killed when the object goes away.
class namedChild {
 public:
  // The pipe is a handshake. The child writes one byte after setting its name, and the parent
  // blocks in read until that byte arrives, so the name is in place before any collector looks.
  // The child then pauses until the destructor's SIGKILL, and waitpid reaps it.
  explicit namedChild(const char* name) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_ = ::fork();
    // The kernel keeps at most 15 bytes of such a name; every name used in this file fits.
    if (pid_ == 0) {
      ::prctl(PR_SET_NAME, name, 0, 0, 0);
      (void)!::write(ready[1], "x", 1);
      while (true) ::pause();
    }
    ::close(ready[1]);
    char c;
    (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
  }
  ~namedChild() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  namedChild(const namedChild&) = delete;
  namedChild& operator=(const namedChild&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

TEST(Collector, ProcessNamesCannotForgeLines) {
  // A name with a line break, a ")" and an escape character: it must stay
  // one pstat line, and no "temp 95" line may appear; multi-byte names
  // keep the record lengths right under every shell and awk.
  namedChild forger("x) 1\ntemp 95");
  namedChild escaper("a\033[2Jb)c");
  namedChild utf8("na\xc3\xafve \xe2\x9c\x93");
  for (const shellCase& c : shells()) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> links = {{"sh", c.sh}};
    if (!c.awk.empty()) links["awk"] = c.awk;
    toolDir tools(links, false);
    ScriptOutput r = runLocalScript(2min);
    ASSERT_FALSE(r.Err.has_value());
    EXPECT_EQ(r.Output.find("\ntemp 95"), std::string::npos);
    EXPECT_EQ(r.Output.find('\033'), std::string::npos);
    const std::string head = "\npstat " + std::to_string(forger.pid()) + " " + std::to_string(::getpid()) + " ";
    const size_t at = r.Output.find(head);
    ASSERT_NE(at, std::string::npos);
    const std::string line = r.Output.substr(at + 1, r.Output.find('\n', at + 1) - at - 1);
    // The newline inside the name is expected to be dropped, leaving " x) 1temp 95" at the end of
    // the one pstat line.
    EXPECT_EQ(line.substr(line.size() - std::string(" x) 1temp 95").size()), " x) 1temp 95") << line;
    // The escape byte is expected to be removed while the printable rest of the name stays.
    EXPECT_NE(r.Output.find(" a[2Jb)c\n"), std::string::npos);
    EXPECT_NE(r.Output.find(" na\xc3\xafve \xe2\x9c\x93\n"), std::string::npos);
    EXPECT_NE(r.Output.find("\nrunning "), std::string::npos);  // every record after them was read whole
    auto s = parseSnapshot(r.Output);
    EXPECT_FALSE(s->HasTemp && s->TempC == 95);
  }
}

TEST(Collector, SurvivesProcessesExitingDuringTheScan) {
  std::atomic<bool> stop{false};
  // Forks children that exit at once, so pids appear and vanish while the collector reads the
  // process table.
  std::jthread churn([&] {
    while (!stop) {
      const pid_t p = ::fork();
      if (p == 0) ::_exit(0);
      if (p > 0) ::waitpid(p, nullptr, 0);
    }
  });
  for (int i = 0; i < 5; ++i) {
    ScriptOutput r = runLocalScript(2min);
    ASSERT_FALSE(r.Err.has_value());
    // The last lines are there: the scan went on past vanished processes.
    EXPECT_NE(r.Output.find("\nfailed "), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("\nrunning "), std::string::npos);
  }
  stop = true;
}

TEST(Collector, BoardSourcesThroughStandins) {
  TempDir dir;
  ASSERT_TRUE(dir.Write("vcgencmd.sh",
                        "case \"$1 $2\" in\n"
                        "'measure_temp ') echo \"temp=48.3'C\";;\n"
                        "'measure_volts core') echo 'volt=0.8500V';;\n"
                        "'measure_clock arm') echo 'frequency(48)=1500398464';;\n"
                        "'get_throttled ') echo 'throttled=0x50005';;\n"
                        "esac\n"));
  // list-units prints six units, two of them failed; is-active answers "active" only for ssh and
  // cron.
  ASSERT_TRUE(dir.Write("systemctl.sh",
                        "case \"$1\" in\n"
                        "list-units) printf '%s\\n' 'avahi.service loaded active running Avahi' "
                        "'bluetooth.service loaded failed failed Bluetooth service' "
                        "'dbus.socket loaded active running D-Bus Socket' "
                        "'boot-efi.mount loaded failed failed /boot/efi' "
                        "'cron.service loaded active running Regular background program processing daemon' "
                        "'ssh.service loaded active running OpenBSD Secure Shell server';;\n"
                        "is-active) shift; for u in \"$@\"; do case $u in ssh|cron) echo active;; *) echo inactive;; "
                        "esac; done;;\n"
                        "esac\n"));
  trel::testing::ScopedEnv env("TREL_STANDIN_DIR", dir.path());
  trel::testing::ScopedEnv log("TREL_STANDIN_LOG", dir.Path("calls.log"));
  ScriptOutput r = runLocalScript(2min);
  ASSERT_FALSE(r.Err.has_value());
  auto s = parseSnapshot(r.Output);
  EXPECT_TRUE(s->HasTemp);
  EXPECT_DOUBLE_EQ(s->TempC, 48.3);
  EXPECT_DOUBLE_EQ(s->VoltV, 0.85);
  EXPECT_NEAR(s->ClockMHz, 1500.398464, 1e-9);
  EXPECT_TRUE(s->HasThrottle);
  EXPECT_EQ(s->Throttle, 0x50005u);
  // The failed count of 2 includes the mount unit. The running count of 3 leaves out dbus.socket,
  // one of the four running lines, so only services are counted as running.
  EXPECT_EQ(s->FailedServices, 2);
  EXPECT_EQ(s->RunningServices, 3);
  EXPECT_EQ(s->FailedUnits,
            (std::vector<ServiceRef>{{"bluetooth.service", "failed"}, {"boot-efi.mount", "failed"}}));
  // The .service units running in the listing come first. They are followed by each watched name
  // with its state: ssh and cron are taken from the listing as active, and the rest are answered
  // by is-active.
  EXPECT_EQ(s->KeyServices,
            (std::vector<ServiceRef>{{"avahi.service", "running"},
                                     {"cron.service", "running"},
                                     {"ssh.service", "running"},
                                     {"ssh", "active"},
                                     {"sshd", "inactive"},
                                     {"systemd-timesyncd", "inactive"},
                                     {"systemd-networkd", "inactive"},
                                     {"NetworkManager", "inactive"},
                                     {"cron", "active"},
                                     {"docker", "inactive"},
                                     {"nginx", "inactive"}}));
  // One listing; a watched unit it holds is never asked about by name.
  const std::string calls = dir.Read("calls.log").value_or("");
  std::istringstream in(calls);
  int listings = 0;
  for (std::string l; std::getline(in, l);) {
    // Log lines are tab-separated, so this prefix matches only list-units calls.
    if (l.rfind("systemctl\tlist-units\t", 0) == 0) ++listings;
    if (l.rfind("systemctl\tis-active", 0) == 0) {
      // Appending a tab lets a final argument match "\tssh\t" as well as a middle one.
      EXPECT_EQ((l + "\t").find("\tssh\t"), std::string::npos) << l;
      EXPECT_EQ((l + "\t").find("\tcron\t"), std::string::npos) << l;
    }
  }
  EXPECT_EQ(listings, 1) << calls;
}

TEST(Collector, WatchedUnitsOneByOneWhenTheListIsShort) {
  TempDir dir;
  // This systemctl answers only for one unit at a time.
  ASSERT_TRUE(dir.Write("systemctl.sh",
                        "[ \"$1\" = is-active ] || exit 0\n"
                        "[ $# -eq 2 ] || { echo unknown; exit 3; }\n"
                        "[ \"$2\" = docker ] && echo active\nexit 0\n"));
  trel::testing::ScopedEnv env("TREL_STANDIN_DIR", dir.path());
  ScriptOutput r = runLocalScript(2min);
  auto s = parseSnapshot(r.Output);
  EXPECT_EQ(s->KeyServices, (std::vector<ServiceRef>{{"docker", "active"}}));
}

// The collector in a mount namespace of its own with an empty /proc, so it
// takes the ps fallback; `ps` is a stand-in answering from `psScript`.
std::string withoutProcfs(const std::string& psScript) {
  // An empty result means there is no unshare here, and the caller takes it as a reason to skip.
  if (which("unshare").empty()) return "";
  TempDir dir;
  EXPECT_TRUE(dir.Write("collector.sh", CollectorScript()));
  EXPECT_TRUE(dir.Write("bin/ps", "#!/bin/sh\n" + psScript, 0755));
  const std::string inner = "mount -t tmpfs none /proc && PATH=" + dir.Path("bin") + ":$PATH exec sh " +
                            dir.Path("collector.sh");
  ScriptOutput r = runLocalShell("exec unshare -m --propagation private sh -c " + shellQuote(inner), 2min);
  EXPECT_FALSE(r.Err.has_value()) << r.Err->text();
  return r.Output;
}

TEST(Collector, PsFallbackWithoutProcfs) {
  // 25 data rows with PIDs 1001 to 1025, CPU from 99.5 down to 75.5, and names that contain
  // blanks.
  std::string rows = "echo '  PID  PPID %CPU %MEM   RSS COMMAND'\n";
  for (int i = 1; i <= 25; ++i) {
    rows += "echo ' " + std::to_string(1000 + i) + " 1 " + std::to_string(100 - i) + ".5  0.5  2048 my prog " +
            std::to_string(i) + "'\n";
  }
  const std::string out = withoutProcfs("[ \"$1\" = -eo ] || exit 1\n" + rows);
  if (out.empty()) GTEST_SKIP() << "no mount namespaces here";
  EXPECT_EQ(out.find("\npstat "), std::string::npos);
  auto s = parseSnapshot(out);
  ASSERT_EQ(s->Procs.size(), 18u) << out;  // output rows 2 to 19
  EXPECT_TRUE(s->ProcsHaveCPU);
  // The first row keeps ps's order, and its whole multi-word command is kept as the name.
  EXPECT_EQ(s->Procs[0].PID, 1001);
  EXPECT_EQ(s->Procs[0].CPU, 99.5);
  EXPECT_EQ(s->Procs[0].Mem, 0.5);
  EXPECT_EQ(s->Procs[0].RSSKB, 2048);
  EXPECT_EQ(s->Procs[0].Name, "my prog 1");
  EXPECT_EQ(s->Procs[17].PID, 1018);

  // This ps exits 1 for anything but aux, so the -eo form fails and the aux form has to be used.
  // From that form only the first word of the command, "/sbin/init", is expected as the name.
  const std::string aux = withoutProcfs(
      "[ \"$1\" = aux ] || exit 1\n"
      "echo 'USER PID %CPU %MEM VSZ RSS TTY STAT START TIME COMMAND'\n"
      "echo 'root 1 0.3 0.1 1000 2000 ? Ss 10:00 0:01 /sbin/init splash'\n");
  auto t = parseSnapshot(aux);
  ASSERT_EQ(t->Procs.size(), 1u) << aux;
  EXPECT_EQ(t->Procs[0].PID, 1);
  EXPECT_EQ(t->Procs[0].CPU, 0.3);
  EXPECT_EQ(t->Procs[0].RSSKB, 2000);
  EXPECT_EQ(t->Procs[0].Name, "/sbin/init");
}

TEST(Collector, BoardFilesInANamespace) {
  // Thermal zone, cpufreq and a wireless interface this machine lacks, laid
  // over /sys in a mount namespace of the collector's own; iw answers as
  // a stand-in.
  if (which("unshare").empty()) GTEST_SKIP() << "unshare is not installed";
  TempDir dir;
  ASSERT_TRUE(dir.Write("collector.sh", CollectorScript()));
  // 48312 is in millidegrees. It appears raw on the thermal line and becomes 48.312 in TempC.
  ASSERT_TRUE(dir.Write("thermal/thermal_zone0/temp", "48312\n"));
  // The kHz values 1500000 and 1800000 are reported as 1500 and 1800 MHz.
  ASSERT_TRUE(dir.Write("cpu0/cpufreq/scaling_cur_freq", "1500000\n"));
  ASSERT_TRUE(dir.Write("cpu0/cpufreq/scaling_max_freq", "1800000\n"));
  ASSERT_TRUE(dir.Write("cpu0/cpufreq/scaling_governor", "ondemand\n"));
  ASSERT_TRUE(dir.Write("net/wlan0/wireless/.keep", ""));
  ASSERT_TRUE(dir.Write("net/wlan0/operstate", "up\n"));
  ASSERT_TRUE(dir.Write("net/wlan0/statistics/rx_bytes", "123456\n"));
  ASSERT_TRUE(dir.Write("net/wlan0/statistics/tx_bytes", "654321\n"));
  // An empty operstate is expected as "unknown" with speed 1000, shown as "1000 Mb/s". The lo
  // entry is expected to be left out, leaving two interfaces.
  ASSERT_TRUE(dir.Write("net/eth9/operstate", "\n"));
  ASSERT_TRUE(dir.Write("net/eth9/speed", "1000\n"));
  ASSERT_TRUE(dir.Write("net/lo/operstate", "unknown\n"));
  ASSERT_TRUE(dir.Write("standins/iw.sh",
                        "[ \"$*\" = 'dev wlan0 link' ] || exit 1\n"
                        "printf 'Connected to 00:11:22:33:44:55 (on wlan0)\\n\\tSSID: home\\n\\tsignal: -52 dBm\\n"
                        "\\trx bitrate: 65.0 MBit/s\\n\\ttx bitrate: 72.2 MBit/s\\n'\n"));
  trel::testing::ScopedEnv env("TREL_STANDIN_DIR", dir.Path("standins"));
  std::string inner;
  // Each directory is bind-mounted over its /sys path inside the namespace. The mounts are joined
  // with && so that a failed mount stops before the collector runs.
  for (const auto& [from, to] : std::map<std::string, std::string>{{"thermal", "/sys/class/thermal"},
                                                                   {"cpu0", "/sys/devices/system/cpu/cpu0"},
                                                                   {"net", "/sys/class/net"}}) {
    inner += "mount --bind " + dir.Path(from) + " " + to + " && ";
  }
  inner += "exec sh " + dir.Path("collector.sh");
  ScriptOutput r = runLocalShell("exec unshare -m --propagation private sh -c " + shellQuote(inner), 2min);
  ASSERT_FALSE(r.Err.has_value()) << r.Err->text();
  // An empty report means the namespace could not be set up here.
  if (r.Output.empty()) GTEST_SKIP() << "no mount namespaces here";
  EXPECT_NE(r.Output.find("\ncurfreq 1500\nmaxfreq 1800\ngovernor ondemand\ntemp \nthermal 48312\n"),
            std::string::npos)
      << r.Output;
  EXPECT_NE(r.Output.find("\nnet eth9 0 0 unknown 1000 - -\nnet wlan0 123456 654321 up 65.0 - -\n"),
            std::string::npos)
      << r.Output;
  auto s = parseSnapshot(r.Output);
  EXPECT_TRUE(s->HasTemp);
  EXPECT_DOUBLE_EQ(s->TempC, 48.312);
  EXPECT_EQ(s->CurFreqMHz, 1500);
  EXPECT_EQ(s->Governor, "ondemand");
  // eth9 is expected before wlan0, as in the raw lines above.
  ASSERT_EQ(s->Nets.size(), 2u);
  EXPECT_EQ(s->Nets[1].Speed, "65.0 Mb/s");
  EXPECT_EQ(s->Nets[0].Speed, "1000 Mb/s");
}

TEST(LocalRun, DeadlineKeepsWhatWasPrinted) {
  auto start = std::chrono::steady_clock::now();
  // At the deadline the shell is ended, but what it already printed is kept and no error is
  // reported. "host early" then parses as host "early".
  ScriptOutput r = runLocalShell("echo host early; sleep 600; echo host late", 500ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1min);
  EXPECT_FALSE(r.Err.has_value());
  EXPECT_EQ(r.Output, "host early\n");
  EXPECT_EQ(parseSnapshot(r.Output)->Host, "early");

  start = std::chrono::steady_clock::now();
  r = runLocalShell("sleep 600 & sleep 600", 300ms);  // nothing printed; a background child holds the pipe
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1min);
  ASSERT_TRUE(r.Err.has_value());
  // With nothing printed, the deadline is reported as a timeout error.
  EXPECT_TRUE(r.Err->Is(base::ErrorKind::kTimeout));
  EXPECT_EQ(r.Output, "");
}

TEST(LocalRun, ExitStatusEnvironmentAndMissingShell) {
  // A nonzero exit with no output is an error; with output, as in the next call, the same status
  // gives no error.
  ScriptOutput r = runLocalShell("exit 3", 1min);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->text(), "exit status 3");
  r = runLocalShell("echo out; echo err >&2; exit 3", 1min);
  EXPECT_FALSE(r.Err.has_value());
  EXPECT_EQ(r.Output, "out\n");  // standard error is not captured
  r = runLocalShell("kill -TERM $$", 1min);
  ASSERT_TRUE(r.Err.has_value());
  // A shell killed by a signal is reported with the signal's name.
  EXPECT_EQ(r.Err->text(), "signal: terminated");
  {
    trel::testing::ScopedEnv lang("LANG", "de_DE.UTF-8");
    trel::testing::ScopedEnv all("LC_ALL", "de_DE.UTF-8");
    // The child is expected to get LANG and LC_ALL set to C whatever the caller has, and its
    // standard input gives nothing to read.
    r = runLocalShell("env | grep -E '^(LANG|LC_ALL)=' | sort; read x; echo \"stdin:$x\"", 1min);
    EXPECT_EQ(r.Output, "LANG=C\nLC_ALL=C\nstdin:\n");
  }
  {
    TempDir empty;
    // With PATH naming an empty directory no sh can be found, and the local run is reported as
    // unavailable.
    trel::testing::ScopedEnv path("PATH", empty.path());
    r = runLocalScript(1min);
    ASSERT_TRUE(r.Err.has_value());
    EXPECT_EQ(r.Err->text(), "the local shell is unavailable on this platform");
  }
}

TEST(RunScript, TargetsAndNetworkDevices) {
  config::Device dev;
  dev.Name = "Local";
  // A peer that would hold a dial open: refused before dialling, the device
  // is never called.
  trel::testing::StallingPeer peer;
  dev.Host = "127.0.0.1";
  dev.Port = peer.port();
  dev.Type = "network";
  ScriptOutput r = runScript(Target{"Local", dev}, 5s);
  // No accepted connection shows that the network device was refused before any dial.
  EXPECT_EQ(peer.accepted(), 0);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->text(), "Local is a network device — system metrics need a shell (server/pi type)");
  EXPECT_EQ(r.Output, "");
  // "local" with a device is this machine.
  r = runScript(Target{"local", dev}, 20s);
  EXPECT_FALSE(r.Err.has_value());
  EXPECT_NE(r.Output.find("\nstat "), std::string::npos);
}

TEST(RunScript, OverRealSshToAServer) {
  auto sshd = trel::testing::Sshd::Shared();
  ASSERT_TRUE(sshd.ok()) << sshd.error().text();
  TempDir dir;
  // Host keys met by this test go to a file in its own directory.
  sshx::SetKnownHostsFile(dir.Path("known_hosts"));
  config::Device dev = (*sshd)->PasswordDevice();
  dev.Name = "srv";
  Sampler sampler;
  auto s = sampler.Sample(Target{"srv", dev});
  ASSERT_FALSE(s->Err.has_value()) << s->Err->text() << "\n" << (*sshd)->Log();
  EXPECT_EQ(s->Target, "srv");
  utsname u{};
  ASSERT_EQ(::uname(&u), 0);
  EXPECT_EQ(s->Host, u.nodename);  // the server runs on this machine
  EXPECT_EQ(s->Cores, ::sysconf(_SC_NPROCESSORS_ONLN));
  EXPECT_EQ(s->Mem.TotalKB, memTotalKB());
  EXPECT_FALSE(s->Procs.empty());
  // The second sample has the first to compare against, so CPU percentages are expected for the
  // host and its processes.
  auto again = sampler.Sample(Target{"srv", dev});
  ASSERT_FALSE(again->Err.has_value());
  EXPECT_TRUE(again->HasCPUPct);
  EXPECT_TRUE(again->ProcsHaveCPU);

  // A wrong password makes the sample fail, and its health is rated critical.
  dev.Secret = "wrong";
  auto bad = sampler.Sample(Target{"srv", dev});
  ASSERT_TRUE(bad->Err.has_value());
  EXPECT_EQ(bad->Health().Level, sysinfo::Severity::Crit);
}

// A login that prints before the command runs (a ForceCommand wrapper, a
// setlocale warning) still gives a sample, taken from the host line on; a
// collector that fails without a word says so in the report's own terms.
TEST(RunScript, RemoteReportStartsAtItsHostLine) {
  struct Case {
    std::string wrapper;
    std::string err;  // empty: a sample of this machine
  };
  // The first wrapper prints a locale warning and a blank line and then runs the requested
  // command. The second exits without a word, and the third prints a banner before exiting; that
  // banner is expected in the error text.
  const std::vector<Case> cases = {
      {"echo 'bash: warning: setlocale: LC_ALL: cannot change locale (de_DE.UTF-8)'; echo; "
       "eval \"$SSH_ORIGINAL_COMMAND\"",
       ""},
      {"exit 3", "collector failed (error)"},
      {"echo 'Authorized users only'; exit 3", "collector failed (error): Authorized users only"},
  };
  utsname u{};
  ASSERT_EQ(::uname(&u), 0);
  TempDir dir;
  sshx::SetKnownHostsFile(dir.Path("known_hosts"));
  for (const Case& c : cases) {
    // Each case gets an sshd of its own that runs that case's wrapper.
    auto sshd = trel::testing::Sshd::Start(c.wrapper);
    ASSERT_TRUE(sshd.ok()) << sshd.error().text();
    config::Device dev = (*sshd)->PasswordDevice();
    dev.Name = "srv";
    ScriptOutput r = runScript(Target{"srv", dev}, 20s);
    if (c.err.empty()) {
      ASSERT_FALSE(r.Err.has_value()) << c.wrapper << ": " << r.Err->text();
      EXPECT_TRUE(r.Output.starts_with("host ")) << r.Output.substr(0, 200);
      EXPECT_EQ(parseSnapshot(r.Output)->Host, u.nodename);
    } else {
      ASSERT_TRUE(r.Err.has_value()) << c.wrapper;
      EXPECT_EQ(r.Err->text(), c.err);
    }
  }
}

}  // namespace
}  // namespace trel::sysinfo
