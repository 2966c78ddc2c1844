// The status command of the real binary: this machine, inventory devices
// and an ad-hoc host over a real sshd, text and JSON, the metrics log, and
// the watch loop ended by signals.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/proctable.hpp"
#include "support/sshd.hpp"
#include "support/tempdir.hpp"
#include "support/wait.hpp"

namespace trel {
namespace {

using namespace std::chrono_literals;
using trel::testing::ProcessResult;
using trel::testing::RunProcess;
using trel::testing::TempDir;

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

int statusOf(const std::string& level) {
  if (level == "CRIT" || level == "crit") return 2;
  if (level == "WARN" || level == "warn") return 1;
  return 0;
}

// The level printed on the "health" line of a text report.
std::string healthLine(const std::string& out) {
  for (const std::string& l : lines(out)) {
    if (l.rfind("health      ", 0) == 0) return l.substr(12);
  }
  return "";
}

// The value of a top-level string member of a compact JSON line.
std::string member(const std::string& json, const std::string& key) {
  const std::string k = "\"" + key + "\":\"";
  const size_t at = json.find(k);
  if (at == std::string::npos) return "";
  return json.substr(at + k.size(), json.find('"', at + k.size()) - at - k.size());
}

// The members before "load": where the sample's own CPU figure stands
// (the process rows have one each further on).
std::string topLevel(const std::string& json) { return json.substr(0, json.find("\"load\":")); }

bool noSwap() {
  std::ifstream f("/proc/meminfo");
  std::string key;
  long v = 0;
  while (f >> key >> v) {
    if (key == "SwapTotal:") return v == 0;
    f.ignore(1 << 20, '\n');
  }
  return false;
}

class Status : public ::testing::Test {
 protected:
  ProcessResult run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), {"-c", dir_.Path("conf")});
    trel::testing::ProcessOptions opts;
    opts.env = std::move(env);
    opts.timeout = 2min;
    return RunProcess(args, opts);
  }
  TempDir dir_{"trel-e2e-status"};
};

TEST_F(Status, LocalTextReport) {
  ProcessResult r = run({"status"});
  const std::string level = healthLine(r.out);
  ASSERT_FALSE(level.empty()) << r.Describe();
  EXPECT_EQ(r.status, statusOf(level)) << r.Describe();
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> got = lines(r.out);
  ASSERT_GE(got.size(), 6u);
  EXPECT_EQ(got[0].substr(0, 12), "host        ");
  // The labels in their order; the first sample has no CPU figure yet.
  std::vector<std::string> order;
  for (const std::string& l : got) {
    const std::string label = l.substr(0, l.find(' '));
    if (!label.empty() && (order.empty() || order.back() != label)) order.push_back(label);
  }
  const std::vector<std::string> want = {"host", "model", "os", "uptime", "cpu", "memory"};
  for (size_t i = 0, j = 0; i < want.size(); ++i) {
    while (j < order.size() && order[j] != want[i]) ++j;
    EXPECT_LT(j, order.size()) << "missing " << want[i] << "\n" << r.out;
  }
  bool cpu = false;
  for (const std::string& l : got) {
    if (l.rfind("cpu         n/a · load ", 0) == 0) cpu = true;
    if (noSwap()) {
      EXPECT_NE(l.rfind("swap ", 0), 0u) << l;
    }
  }
  EXPECT_TRUE(cpu) << r.out;
  EXPECT_NE(r.out.find("\nservices    "), std::string::npos);
}

TEST_F(Status, LocalJsonAndAliases) {
  for (const char* word : {"status", "monitor", "sysinfo"}) {
    ProcessResult r = run({word, "--json", "--local"});
    ASSERT_EQ(lines(r.out).size(), 1u) << r.Describe();
    const std::string& j = r.out;
    EXPECT_EQ(j.rfind(R"({"target":"local","host":")", 0), 0u) << j;
    EXPECT_EQ(r.status, statusOf(member(j, "health"))) << j;
    // Members in their order.
    size_t last = 0;
    for (const char* key : {"\"uptimeSec\":", "\"cores\":", "\"load\":[", "\"memUsedKB\":", "\"memTotalKB\":",
                            "\"memPercent\":", "\"swapPercent\":", "\"services\":{\"running\":", "\"health\":",
                            "\"findings\":[\""}) {
      const size_t at = j.find(key);
      ASSERT_NE(at, std::string::npos) << key << "\n" << j;
      EXPECT_GT(at, last) << key;
      last = at;
    }
    EXPECT_EQ(topLevel(j).find("\"cpuPercent\":"), std::string::npos);  // no previous sample
    if (noSwap()) {
      EXPECT_NE(j.find("\"swapPercent\":0,"), std::string::npos);
    }
    EXPECT_EQ(j.find("\"error\""), std::string::npos);
  }
}

TEST_F(Status, FailedUnitWarnsThroughTheStandin) {
  TempDir scripts;
  ASSERT_TRUE(scripts.Write("systemctl.sh",
                            "[ \"$1\" = list-units ] && echo 'bluetooth.service loaded failed failed Bluetooth'\n"
                            "exit 0\n"));
  ProcessResult r = run({"status"}, {{"TREL_STANDIN_DIR", scripts.path()}});
  EXPECT_NE(r.out.find("\nservices    0 running · 1 failed\n            failed: bluetooth.service\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n            WARN 1 failed systemd unit(s)\n"), std::string::npos) << r.out;
  EXPECT_GE(r.status, 1);
  EXPECT_EQ(r.status, statusOf(healthLine(r.out)));
}

TEST_F(Status, BoardFirmwareThroughTheStandin) {
  TempDir scripts;
  ASSERT_TRUE(scripts.Write("vcgencmd.sh",
                            "case \"$1\" in\n"
                            "measure_temp) echo \"temp=48.3'C\";;\n"
                            "measure_volts) echo 'volt=0.8500V';;\n"
                            "measure_clock) echo 'frequency(48)=1500398464';;\n"
                            "get_throttled) echo 'throttled=0x10000';;\n"
                            "esac\n"));
  ProcessResult r = run({"status"}, {{"TREL_STANDIN_DIR", scripts.path()}});
  EXPECT_NE(r.out.find("\ntemperature 48.3°C\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nthrottle    under-voltage has occurred (earlier)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n            WARN under-voltage has occurred (earlier)\n"), std::string::npos) << r.out;
  // At most five process rows.
  const std::vector<std::string> got = lines(r.out);
  size_t rows = 0;
  bool in = false;
  for (const std::string& l : got) {
    if (l == "top processes by CPU") in = true;
    else if (in && l.rfind("            ", 0) == 0) ++rows;
    else in = false;
  }
  EXPECT_GE(rows, 1u);
  EXPECT_LE(rows, 5u);

  r = run({"status", "--json"}, {{"TREL_STANDIN_DIR", scripts.path()}});
  EXPECT_NE(r.out.find("\"tempC\":48.3,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("},\"throttled\":65536,\"health\":"), std::string::npos) << r.out;
  const size_t top = r.out.find("\"topProcesses\":[");
  ASSERT_NE(top, std::string::npos);
  const std::string list = r.out.substr(top, r.out.find("\"services\":{", top) - top);
  size_t n = 0;
  for (size_t at = 0; (at = list.find("{\"pid\":", at)) != std::string::npos; ++at) ++n;
  EXPECT_EQ(n, 5u);
}

TEST_F(Status, NetworkDeviceIsAFailedSample) {
  ProcessResult add = run({"devices", "add", "--name", "Core-SW", "--host", "127.0.0.1", "--type", "network"});
  ASSERT_EQ(add.status, 0) << add.Describe();
  ProcessResult r = run({"status", "--device", "core-sw"});
  EXPECT_EQ(r.status, 2) << r.Describe();
  const std::string msg = "Core-SW is a network device — system metrics need a shell (server/pi type)";
  EXPECT_EQ(r.out,
            "host        —\n"
            "uptime      —\n"
            "cpu         n/a · load 0.00 0.00 0.00 · 0 cores\n"
            "memory      0 B / 0 B (0%)\n"
            "services    0 running · 0 failed\n"
            "health      CRIT\n"
            "            CRIT cannot read metrics: " +
                msg + "\nerror       " + msg + "\n");
  EXPECT_EQ(r.err, "");

  r = run({"status", "--device", "Core-SW", "--json"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out,
            "{\"target\":\"Core-SW\",\"uptimeSec\":0,\"cores\":0,\"load\":[0,0,0],\"memUsedKB\":0,\"memTotalKB\":0,"
            "\"memPercent\":0,\"swapPercent\":0,\"services\":{\"running\":0,\"failed\":0},\"health\":\"crit\","
            "\"findings\":[\"crit: cannot read metrics: " +
                msg + "\"],\"error\":\"" + msg + "\"}\n");
}

TEST_F(Status, UnknownDeviceAndBadFlags) {
  ProcessResult r = run({"status", "--device", "nope"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: no device named \"nope\"\n");
  r = run({"status", "--watch", "x"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("invalid value \"x\" for flag -watch: parse error\nUsage of status:\n", 0), 0u) << r.err;
}

TEST_F(Status, MetricsLogFlags) {
  const std::string file = dir_.Path("custom/m.jsonl");
  ProcessResult r = run({"status", "--log", "--log-file", file});
  ASSERT_GE(r.status, 0) << r.Describe();
  std::ifstream f(file);
  std::string line;
  ASSERT_TRUE(std::getline(f, line));
  EXPECT_EQ(line.rfind("{\"time\":\"", 0), 0u) << line;
  EXPECT_NE(line.find("\"target\":\"local\""), std::string::npos);
  EXPECT_FALSE(dir_.Exists("conf/logs/metrics.jsonl"));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  r = run({"status", "--log", "--json"});
  EXPECT_TRUE(dir_.Exists("conf/logs/metrics.jsonl")) << r.Describe();
  // A log that cannot be written does not change the outcome.
  ASSERT_TRUE(dir_.Write("blocker", "x"));
  r = run({"status", "--log-file", dir_.Path("blocker/m.jsonl")});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, statusOf(healthLine(r.out)));
}

// A --log-file path planted in a shared directory as a link is refused, not
// appended through to the file it names; the report itself goes on.
TEST_F(Status, ALogFileLinkIsNotFollowed) {
  ASSERT_TRUE(dir_.Write("victim", "keep"));
  const std::string link = dir_.Path("m.jsonl");
  ASSERT_EQ(::symlink(dir_.Path("victim").c_str(), link.c_str()), 0);
  const ProcessResult r = run({"status", "--log-file", link});
  EXPECT_EQ(r.status, statusOf(healthLine(r.out))) << r.Describe();
  EXPECT_EQ(dir_.Read("victim"), "keep");
}

// The number of reports (each ending in an empty line) in a watch's output.
int reports(const std::string& out) {
  int n = 0;
  for (size_t at = 0; (at = out.find("\n\n", at)) != std::string::npos; at += 2) ++n;
  return n;
}

// The binary in watch mode (or any long run) with its standard output on a
// pipe; `env` is laid over this process's environment for the child alone.
class watcher : public trel::testing::StreamedProcess {
 public:
  explicit watcher(const std::vector<std::string>& args, std::map<std::string, std::string> env = {},
                   std::vector<int> ignored = {})
      : StreamedProcess(args, {.env = std::move(env), .ignored = std::move(ignored)}) {}
  // Reads until `count` reports are there.
  bool waitReports(int count, std::chrono::milliseconds limit) {
    return ReadUntil([count](const std::string& out) { return reports(out) >= count; }, limit);
  }
};

TEST_F(Status, WatchRepeatsUntilInterrupted) {
  struct Case {
    int sig;
    int status;
  };
  for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}}) {
    watcher w({"-c", dir_.Path("conf"), "status", "--watch", "1", "--json"});
    ASSERT_TRUE(w.waitReports(2, 60s)) << w.out();
    EXPECT_EQ(w.Stop(c.sig, 1min).status, c.status);
    const std::vector<std::string> got = lines(w.out());
    ASSERT_GE(got.size(), 4u);
    // Each report is one JSON line followed by an empty line; the output
    // ends after a whole report.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].empty(), i % 2 == 1) << w.out();
    ASSERT_GE(w.out().size(), 3u);
    EXPECT_EQ(w.out().substr(w.out().size() - 3), "}\n\n");
    // From the second sample on the CPU figure comes from the previous one.
    EXPECT_EQ(topLevel(got[0]).find("\"cpuPercent\":"), std::string::npos);
    EXPECT_NE(topLevel(got[2]).find("\"cpuPercent\":"), std::string::npos) << got[2];
  }
}

// Every command that runs host commands stops them on a signal; the
// collector of status is the case that first left children behind.
TEST_F(Status, SignalDuringAHostCommandLeavesNoChildren) {
  struct Case {
    int sig;
    int status;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {SIGINT, 130, {"status"}},
      {SIGTERM, 143, {"status", "--json"}},
      {SIGHUP, 129, {"status", "--watch", "5"}},
      {SIGINT, 130, {"services", "list"}},
      {SIGTERM, 143, {"services", "logs", "--unit", "ssh.service"}},
      {SIGINT, 130, {"net", "scan", "--iface", "wlan0"}},
      {SIGTERM, 143, {"power", "reboot", "--yes"}},
  };
  for (const Case& c : cases) {
    std::string words;
    for (const std::string& a : c.args) words += a + " ";
    SCOPED_TRACE(words);
    // systemctl, journalctl, nmcli and sudo hang once reached: each notes
    // its own pid and its parent's (a shell of the command), then sleeps.
    TempDir scripts;
    const std::string pids = scripts.Path("pids");
    for (const char* name : {"systemctl", "journalctl", "nmcli", "sudo"}) {
      ASSERT_TRUE(scripts.Write(std::string(name) + ".sh", "echo $$ $PPID >" + pids + ".tmp && mv " + pids +
                                                               ".tmp " + pids + "\nexec sleep 600\n"));
    }
    std::vector<std::string> args = {"-c", dir_.Path("conf")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    watcher w(args, {{"TREL_STANDIN_DIR", scripts.path()}});
    std::optional<std::string> noted;
    ASSERT_TRUE(trel::testing::waitUntil([&] { return (noted = trel::testing::ReadFile(pids)).has_value(); }, 30s))
        << "no stand-in was reached";
    std::istringstream in(*noted);
    pid_t standin = 0;
    pid_t shell = 0;
    in >> standin >> shell;
    ASSERT_GT(standin, 0);
    ASSERT_GT(shell, 0);
    const pid_t session = trel::testing::ChildSession(w.pid(), "sh");

    EXPECT_EQ(w.Stop(c.sig, 1min).status, c.status);
    EXPECT_EQ(w.out(), "");  // an interrupted run is not reported
    // Far from the stand-ins' 10 min: they end with the command.
    EXPECT_TRUE(trel::testing::GoneWithin(standin, 1min)) << "stand-in left running";
    EXPECT_TRUE(trel::testing::GoneWithin(shell, 1min)) << "the command's shell left running";
    EXPECT_NE(session, 0) << "the command does not lead a session of its own";
    if (session != 0) {
      EXPECT_TRUE(trel::testing::SessionGoneWithin(session, 1min));
    }
  }
}

// A hang-up its parent chose to ignore (nohup) does not stop a watch.
TEST_F(Status, IgnoredHangupStaysIgnored) {
  watcher w({"-c", dir_.Path("conf"), "status", "--watch", "1", "--json"}, {}, {SIGHUP});
  ASSERT_TRUE(w.waitReports(1, 60s)) << w.out();
  ::kill(w.pid(), SIGHUP);
  EXPECT_TRUE(w.waitReports(3, 60s)) << w.out();
  EXPECT_EQ(w.Stop(SIGTERM, 1min).status, 143);
}

TEST_F(Status, WatchEndsWhenItsReaderGoesAway) {
  watcher w({"-c", dir_.Path("conf"), "status", "--watch", "1"});
  ASSERT_TRUE(w.waitReports(1, 60s)) << w.out();
  w.CloseOutput();
  EXPECT_EQ(w.Stop(0, 30s).status, 128 + SIGPIPE);
}

TEST_F(Status, AdHocHostOverSsh) {
  auto sshd = trel::testing::Sshd::Shared();
  ASSERT_TRUE(sshd.ok()) << sshd.error().text();
  ProcessResult r = run({"status", "--host", "127.0.0.1", "--port", std::to_string((*sshd)->Port()), "--user",
                         trel::testing::kServerUser, "--password-env", "SRV_PW", "--json"},
                        {{"SRV_PW", trel::testing::kServerPassword}});
  ASSERT_EQ(lines(r.out).size(), 1u) << r.Describe();
  EXPECT_EQ(r.out.rfind(R"({"target":"127.0.0.1","host":")", 0), 0u) << r.out << (*sshd)->Log();
  EXPECT_EQ(r.out.find("\"error\""), std::string::npos) << r.out;
  EXPECT_EQ(r.status, statusOf(member(r.out, "health")));

  r = run({"status", "--host", "127.0.0.1", "--port", std::to_string((*sshd)->Port()), "--user",
           trel::testing::kServerUser, "--password", "wrong", "--timeout", "10"});
  EXPECT_EQ(r.status, 2) << r.Describe();
  EXPECT_NE(r.out.find("\nerror       "), std::string::npos) << r.out;
}

}  // namespace
}  // namespace trel
