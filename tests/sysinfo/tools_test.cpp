// Diagnostic tools: the table, every argument check and command, real runs
// of the tools on this machine (pointed at 127.0.0.1 only), a stopped tool
// leaving nothing behind, and runs over a real sshd.
#include "sysinfo/tools.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "sshx/ssh.hpp"
#include "support/loopback.hpp"
#include "support/proctable.hpp"
#include "support/sshd.hpp"
#include "support/sshd_fixture.hpp"
#include "support/sudo_fixture.hpp"
#include "support/tempdir.hpp"

namespace trel::sysinfo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;

// Target named "local" with no device, so each tool runs on this machine instead of over SSH;
// DefaultArg gives "" for it, as checked in DefaultArgAndTimeOut.
const Target kLocal{"local", std::nullopt};

// What drain collected: the lines read before the deadline, whether the line channel had finished,
// and the final value from Done, which is filled only when the channel finished.
struct Ran {
  Lines lines;
  std::optional<base::Error> err;
  bool ended = false;
};

// Reads lines until the deadline or until RecvUntil yields nothing, then reads Done with TryRecv
// only if Lines reports Drained, so a run still going at the deadline comes back with ended false
// and no err.
Ran drain(Stream& s, std::chrono::milliseconds limit) {
  Ran r;
  const auto until = Clock::now() + limit;
  while (auto line = s.Lines().RecvUntil(until)) r.lines.push_back(*line);
  r.ended = s.Lines().Drained();
  if (r.ended) {
    if (auto v = s.Done().TryRecv()) r.err = *v;
  }
  return r;
}

// Starts the tool and drains it under one shared limit; callers then check lines and err
// separately, since a tool can print lines and still end with an error.
Ran runTool(const Target& t, const std::string& id, const std::string& arg,
            std::chrono::milliseconds limit = 2min) {
  // The tool's time-out is the limit too: both only end a hang.
  ToolRun run = ExecuteTool(t, id, arg, limit);
  // On a refused argument or unknown ID there is no stream (ArgumentChecks expects it null), so
  // the run is recorded as a failure and an empty Ran with ended false is returned before anything
  // is dereferenced.
  if (run.Err) {
    ADD_FAILURE() << id << ": " << run.Err->text();
    return {};
  }
  Ran r = drain(*run.Stream, limit);
  // A tool still open at the deadline fails here, but the lines read so far are still returned for
  // the checks that follow.
  EXPECT_TRUE(r.ended) << id << " did not end";
  return r;
}

// Substring match on any line, not whole-line equality: "lo " matches a line that starts with the
// loopback interface's name and goes on with its state and addresses.
bool anyLine(const Lines& lines, const std::string& part) {
  for (const auto& l : lines) {
    if (l.find(part) != std::string::npos) return true;
  }
  return false;
}

// Each line gets its own newline, so the text printed on a failed check shows the tool's output as
// it appeared.
std::string joined(const Lines& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

// Fixes the table's order and checks that the Slow and UseTargetArg sets come out in that same
// order; ToolByID matches IDs exactly, so "PING" and the empty ID find nothing.
TEST(ToolTable, RowsInOrder) {
  Lines ids, slow, target_arg;
  for (const Tool& t : Tools()) {
    ids.push_back(t.ID);
    if (t.Slow) slow.push_back(t.ID);
    if (t.UseTargetArg) target_arg.push_back(t.ID);
  }
  EXPECT_EQ(ids, (Lines{"ping", "traceroute", "dns", "port", "sweep", "arp", "route", "ifaces", "listen", "journal",
                        "storage", "bigfiles", "thermal"}));
  EXPECT_EQ(slow, (Lines{"traceroute", "sweep", "bigfiles"}));
  EXPECT_EQ(target_arg, (Lines{"ping", "traceroute"}));

  auto port = ToolByID("port");
  ASSERT_TRUE(port.has_value());
  EXPECT_EQ(port->Label, "Port check");
  EXPECT_EQ(port->Help, "is a TCP port open?");
  EXPECT_EQ(port->ArgLabel, "host:port");
  EXPECT_EQ(port->Placeholder, "192.168.1.1:22");
  auto journal = ToolByID("journal");
  ASSERT_TRUE(journal.has_value());
  EXPECT_EQ(journal->ArgLabel, "unit (optional)");
  EXPECT_EQ(journal->Placeholder, "sshd");
  EXPECT_EQ(ToolByID("ifaces")->ArgLabel, "");
  EXPECT_FALSE(ToolByID("PING").has_value());
  EXPECT_FALSE(ToolByID("").has_value());
}

// Only ping and traceroute fill in the device's Host; dns stays empty even with a device, and so
// do kLocal and a device whose Host was cleared.
TEST(ToolTable, DefaultArgAndTimeOut) {
  config::Device dev;
  dev.Name = "pi4";
  dev.Host = "10.0.0.5";
  const Target pi{"pi4", dev};
  EXPECT_EQ(ToolByID("ping")->DefaultArg(pi), "10.0.0.5");
  EXPECT_EQ(ToolByID("traceroute")->DefaultArg(pi), "10.0.0.5");
  EXPECT_EQ(ToolByID("dns")->DefaultArg(pi), "");
  EXPECT_EQ(ToolByID("ping")->DefaultArg(kLocal), "");
  dev.Host.clear();
  EXPECT_EQ(ToolByID("ping")->DefaultArg(Target{"pi4", dev}), "");

  // The rule checked for every row: a slow tool always gets 90s, whatever was asked; any other
  // tool gets the requested time when it is positive and 30s for zero or negative. For example, 7s
  // gives ping 7s but traceroute 90s.
  for (const Tool& t : Tools()) {
    const auto want = t.Slow ? std::chrono::nanoseconds(90s) : std::chrono::nanoseconds(7s);
    EXPECT_EQ(toolTimeout(t, 7s), want) << t.ID;
    EXPECT_EQ(toolTimeout(t, 0s), t.Slow ? want : std::chrono::nanoseconds(30s)) << t.ID;
    EXPECT_EQ(toolTimeout(t, -1s), t.Slow ? want : std::chrono::nanoseconds(30s)) << t.ID;
  }
}

// Each refused argument must give the same message from toolCommand and from ExecuteTool, and
// ExecuteTool must then return no Command and a null Stream, so nothing was started. The cases
// cover shell characters, a leading dash, an IPv6 literal, a 65-character name, ports that are
// zero, too large, signed negative, empty, hex or too long to fit any integer, and sweep prefixes
// without exactly three octets.
TEST(ToolCommand, ArgumentChecks) {
  struct Case {
    std::string id, arg, err;
  };
  const Case cases[] = {
      {"ping", "", "enter a host or IP address"},
      {"ping", "   ", "enter a host or IP address"},
      {"ping", "10.0.0.1; reboot", "\"10.0.0.1; reboot\" is not a valid host name"},
      {"ping", "-f", "\"-f\" is not a valid host name"},
      {"ping", "$(id)", "\"$(id)\" is not a valid host name"},
      {"ping", "fe80::1", "\"fe80::1\" is not a valid host name"},
      {"ping", std::string(65, 'a'), "\"" + std::string(65, 'a') + "\" is not a valid host name"},
      {"traceroute", "a b", "\"a b\" is not a valid host name"},
      {"dns", "`id`", "\"`id`\" is not a valid host name"},
      {"port", "10.0.0.1", "use host:port, for example 192.168.1.1:22"},
      {"port", "10.0.0.1:0", "\"0\" is not a valid port"},
      {"port", "10.0.0.1:70000", "\"70000\" is not a valid port"},
      {"port", "10.0.0.1:-22", "\"-22\" is not a valid port"},
      {"port", "10.0.0.1:", "\"\" is not a valid port"},
      {"port", "10.0.0.1:22;id", "\"22;id\" is not a valid port"},
      {"port", "10.0.0.1:0x16", "\"0x16\" is not a valid port"},
      {"port", "10.0.0.1:99999999999999999999", "\"99999999999999999999\" is not a valid port"},
      {"port", ":22", "enter a host or IP address"},
      {"port", "-x:22", "\"-x\" is not a valid host name"},
      {"sweep", "192.168.1.1", "\"192.168.1.1\" is not a valid /24 prefix (use 192.168.1)"},
      {"sweep", "192.168", "\"192.168\" is not a valid /24 prefix (use 192.168.1)"},
      {"sweep", "192.300.1", "\"192.300.1\" is not a valid /24 prefix"},
      {"sweep", "1.2.3;id", "\"1.2.3;id\" is not a valid /24 prefix (use 192.168.1)"},
      {"journal", "a..b", "\"a..b\" is not a valid unit name"},
      {"journal", "-D/etc", "\"-D/etc\" is not a valid unit name"},
      {"journal", "ssh;id", "\"ssh;id\" is not a valid unit name"},
  };
  for (const Case& c : cases) {
    auto got = toolCommand(*ToolByID(c.id), c.arg);
    ASSERT_FALSE(got.ok()) << c.id << " " << c.arg << " gave " << *got;
    EXPECT_EQ(got.error().text(), c.err) << c.id << " " << c.arg;

    ToolRun run = ExecuteTool(kLocal, c.id, c.arg, 5s);
    ASSERT_TRUE(run.Err.has_value());
    EXPECT_EQ(run.Err->text(), c.err);
    EXPECT_EQ(run.Command, "");
    EXPECT_EQ(run.Stream, nullptr);
  }
  // An unknown ID is refused with its own message before any argument check, and toolCommand
  // refuses a hand-built Tool whose ID has no command, even with an empty argument.
  ToolRun run = ExecuteTool(kLocal, "PING", "127.0.0.1", 5s);
  ASSERT_TRUE(run.Err.has_value());
  EXPECT_EQ(run.Err->text(), "unknown tool \"PING\"");
  EXPECT_EQ(run.Command, "");
  Tool odd;
  odd.ID = "odd";
  EXPECT_EQ(toolCommand(odd, "").error().text(), "unknown tool \"odd\"");
}

TEST(ToolCommand, Commands) {
  struct Case {
    std::string id, arg, want;
  };
  const Case cases[] = {
      {"ping", "  192.168.1.1 \t", "ping -c 4 -w 8 -n 192.168.1.1"},
      {"ping", "router-1.lan", "ping -c 4 -w 8 -n router-1.lan"},
      {"traceroute", "1.1.1.1",
       "if command -v traceroute >/dev/null 2>&1; then traceroute -m 12 -w 2 -q 1 1.1.1.1; "
       "else tracepath -m 12 1.1.1.1; fi"},
      {"arp", "ignored", "ip neigh show 2>/dev/null || arp -an 2>/dev/null"},
      {"route", "", "ip route show 2>/dev/null || route -n 2>/dev/null"},
      {"ifaces", "", "ip -br addr 2>/dev/null || ifconfig -a 2>/dev/null"},
      {"listen", "", "ss -tulpn 2>/dev/null || netstat -tulpn 2>/dev/null"},
      {"journal", "",
       "journalctl -n 80 --no-pager -p warning 2>/dev/null || tail -n 80 /var/log/syslog 2>/dev/null || "
       "tail -n 80 /var/log/messages 2>/dev/null"},
      {"journal", " sshd ", "journalctl -u sshd -n 80 --no-pager 2>&1"},
      {"storage", "", "df -h 2>/dev/null; echo; lsblk 2>/dev/null || true"},
      {"bigfiles", "", "du -xhd1 / 2>/dev/null | sort -h | tail -n 12"},
  };
  for (const Case& c : cases) {
    auto got = toolCommand(*ToolByID(c.id), c.arg);
    ASSERT_TRUE(got.ok()) << c.id << ": " << got.error().text();
    EXPECT_EQ(*got, c.want);
  }
  // The pieces of the scripts, with the argument as it passed its check.
  const std::string dns = *toolCommand(*ToolByID("dns"), "example.com");
  // The dns script tries getent first and nslookup second; only these pieces are checked, so the
  // glue between them can change.
  for (const char* piece : {"getent ahosts example.com 2>/dev/null | awk '{print $1}' | sort -u",
                            "nslookup example.com 2>&1"}) {
    EXPECT_NE(dns.find(piece), std::string::npos) << dns;
  }
  // The port check passes "+22" unchanged into nc, /dev/tcp and the progress line.
  const std::string port = *toolCommand(*ToolByID("port"), "10.1.2.3:+22");
  for (const char* piece : {"checking 10.1.2.3:+22", "nc -z -w 3 10.1.2.3 +22", "/dev/tcp/10.1.2.3/+22",
                            "neither nc nor bash is available"}) {
    EXPECT_NE(port.find(piece), std::string::npos) << port;
  }
  // 255 is accepted as the prefix's last octet; $i fills in the host part from 1 to 254, as the
  // header line says.
  const std::string sweep = *toolCommand(*ToolByID("sweep"), "10.1.255");
  for (const char* piece : {"sweeping 10.1.255.1-254", "ping -c 1 -w 1 -n 10.1.255.$i", "up 10.1.255.$i",
                            "sweep finished"}) {
    EXPECT_NE(sweep.find(piece), std::string::npos) << sweep;
  }
}

// Tools that read this machine's state, run for real.
TEST(ToolsLocal, ReadOnlyToolsRunHere) {
  // Loopback is the one interface every Linux machine is sure to have.
  Ran r = runTool(kLocal, "ifaces", "");
  EXPECT_FALSE(r.err.has_value()) << r.err->text();
  EXPECT_TRUE(anyLine(r.lines, "lo ")) << joined(r.lines);

  r = runTool(kLocal, "storage", "");
  EXPECT_FALSE(r.err.has_value());
  ASSERT_FALSE(r.lines.empty());
  // rfind(x, 0) == 0 is a starts-with test: df runs first, so its header must be the first line.
  EXPECT_EQ(r.lines[0].rfind("Filesystem", 0), 0u) << joined(r.lines);
  EXPECT_TRUE(anyLine(r.lines, "NAME")) << joined(r.lines);  // lsblk's header after the blank line

  for (const char* id : {"arp", "route"}) {
    r = runTool(kLocal, id, "");
    EXPECT_FALSE(r.err.has_value()) << id << ": " << r.err->text();
  }

  testing::Listener l;
  r = runTool(kLocal, "listen", "");
  EXPECT_FALSE(r.err.has_value());
  EXPECT_TRUE(anyLine(r.lines, "127.0.0.1:" + std::to_string(l.port()))) << joined(r.lines);

  // The argument is trimmed before resolving, and localhost must resolve to 127.0.0.1.
  r = runTool(kLocal, "dns", " localhost ");
  EXPECT_FALSE(r.err.has_value());
  EXPECT_TRUE(anyLine(r.lines, "127.0.0.1")) << joined(r.lines);
}

// The port tool prints exactly two lines: the "checking" header, then either "open" or "closed or
// filtered"; ClosedPort supplies a port expected to refuse connections.
TEST(ToolsLocal, PortCheckAgainstAListenerAndAClosedPort) {
  testing::Listener l;
  const std::string open = "127.0.0.1:" + std::to_string(l.port());
  Ran r = runTool(kLocal, "port", open);
  EXPECT_FALSE(r.err.has_value());
  EXPECT_EQ(r.lines, (Lines{"checking " + open, "open"}));

  const std::string closed = "127.0.0.1:" + std::to_string(testing::ClosedPort());
  r = runTool(kLocal, "port", closed);
  EXPECT_FALSE(r.err.has_value());
  EXPECT_EQ(r.lines, (Lines{"checking " + closed, "closed or filtered"}));
}

// ping runs with -c 4, so a clean loopback run reports four transmitted and four received.
TEST(ToolsLocal, PingAndTracerouteOnLoopback) {
  Ran r = runTool(kLocal, "ping", "127.0.0.1");
  EXPECT_FALSE(r.err.has_value()) << r.err->text() << "\n" << joined(r.lines);
  EXPECT_TRUE(anyLine(r.lines, "4 packets transmitted, 4 received")) << joined(r.lines);

  r = runTool(kLocal, "traceroute", "127.0.0.1");
  EXPECT_FALSE(r.err.has_value()) << joined(r.lines);
  ASSERT_FALSE(r.lines.empty());
  EXPECT_TRUE(anyLine(r.lines, "127.0.0.1")) << joined(r.lines);
}

// Tools whose programs are scripted: nothing leaves this machine.
class ToolsStandins : public ::testing::Test {
 protected:
  // Apply runs before each test so that the scripted programs in host_'s directory are the ones
  // the tools find.
  void SetUp() override { host_.Apply(); }
  // A fake program first on PATH.
  void Fake(const std::string& name, const std::string& body) {
    // Writes an executable sh script under bin/ in host_'s directory, for programs that Script
    // does not set up here (ping, uptime).
    ASSERT_TRUE(host_.dir().Write("bin/" + name, "#!/bin/sh\n" + body, 0755));
  }
  testing::StandinHost host_;
};

// The scripted journalctl echoes its arguments back, so each line shows exactly the arguments the
// tool passed, without the shell redirections.
TEST_F(ToolsStandins, JournalAndThermal) {
  host_.Script("journalctl", "echo \"journal $*\"\n");
  Ran r = runTool(kLocal, "journal", "");
  EXPECT_EQ(r.lines, Lines{"journal -n 80 --no-pager -p warning"});
  r = runTool(kLocal, "journal", "sshd");
  EXPECT_EQ(r.lines, Lines{"journal -u sshd -n 80 --no-pager"});
  // The unit's own failure is the stream's final error.
  host_.Script("journalctl", "echo 'No journal files were found.'; exit 1\n");
  r = runTool(kLocal, "journal", "sshd");
  EXPECT_EQ(r.lines, Lines{"No journal files were found."});
  ASSERT_TRUE(r.err.has_value());
  EXPECT_EQ(r.err->text(), "exit status 1");

  // vcgencmd answers only measure_temp and get_throttled and fails for any other query; thermal
  // then shows n/a for clock and volts instead of failing. Labels are padded to ten columns, and
  // the governor value is only prefix-checked because it is read from this machine.
  host_.Script("vcgencmd",
               "case \"$1\" in measure_temp) echo \"temp=48.3'C\" ;; get_throttled) echo throttled=0x50000 ;;"
               " *) echo 'error=1 error_msg=\"Command not registered\"' >&2; exit 1 ;; esac\n");
  Fake("uptime", "echo ' 10:00:00 up 1 day'\n");
  r = runTool(kLocal, "thermal", "");
  ASSERT_EQ(r.lines.size(), 6u) << joined(r.lines);
  EXPECT_EQ(r.lines[0], "temp      temp=48.3'C");
  EXPECT_EQ(r.lines[1], "throttled throttled=0x50000");
  EXPECT_EQ(r.lines[2], "clock     n/a");
  EXPECT_EQ(r.lines[3], "volts     n/a");
  EXPECT_EQ(r.lines[4].rfind("governor  ", 0), 0u);
  EXPECT_EQ(r.lines[5], "up         10:00:00 up 1 day");
}

TEST_F(ToolsStandins, SweepReportsTheAnswers) {
  // The fake ping appends its arguments to a pings file one level above its script directory and
  // succeeds only for hosts .7 and .200.
  Fake("ping",
       "echo \"$*\" >>\"$TREL_STANDIN_DIR/../pings\"\n"
       "case \"$*\" in *' 127.0.0.7'|*' 127.0.0.200') exit 0 ;; esac\nexit 1\n");
  Ran r = runTool(kLocal, "sweep", "127.0.0", 5min);
  EXPECT_FALSE(r.err.has_value());
  ASSERT_GE(r.lines.size(), 2u);
  EXPECT_EQ(r.lines.front(), "sweeping 127.0.0.1-254");
  EXPECT_EQ(r.lines.back(), "sweep finished");
  // Everything between the header and the footer must be exactly the two hosts that answered, in
  // address order.
  Lines ups(r.lines.begin() + 1, r.lines.end() - 1);
  EXPECT_EQ(ups, (Lines{"up 127.0.0.7", "up 127.0.0.200"}));
  const std::string pings = host_.dir().Read("pings").value_or("");
  // One ping per host from .1 to .254 (254 lines), and never .0.
  EXPECT_EQ(std::count(pings.begin(), pings.end(), '\n'), 254);
  EXPECT_NE(pings.find("-c 1 -w 1 -n 127.0.0.254\n"), std::string::npos);
  EXPECT_EQ(pings.find("127.0.0.0\n"), std::string::npos);
}

TEST_F(ToolsStandins, StoppedSweepLeavesNothingBehind) {
  // Every ping hangs, so the sweep cannot finish by itself while the test watches its processes.
  Fake("ping", "exec sleep 600\n");
  ToolRun run = ExecuteTool(kLocal, "sweep", "127.0.0", 10min);
  ASSERT_FALSE(run.Err.has_value());
  auto first = run.Stream->Lines().RecvFor(1min);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, "sweeping 127.0.0.1-254");
  // Finds the session of the sh this process started; Stop must then clear the whole session, not
  // just the shell.
  const pid_t sid = testing::ChildSession(::getpid(), "sh");
  ASSERT_NE(sid, 0);
  // The first batch of 32 jobs is running.
  const auto until = Clock::now() + 2min;
  while (testing::SessionMembers(sid).size() < 33 && Clock::now() < until) std::this_thread::sleep_for(20ms);
  ASSERT_GE(testing::SessionMembers(sid).size(), 33u);
  run.Stream->Stop();
  Ran r = drain(*run.Stream, 2min);
  ASSERT_TRUE(r.ended);
  ASSERT_TRUE(r.err.has_value());
  // A stopped run still ends its line channel and reports "exit status -1" as its final error.
  EXPECT_EQ(r.err->text(), "exit status -1");
  EXPECT_TRUE(testing::SessionGoneWithin(sid, 1min)) << testing::SessionMembers(sid).size() << " processes left";
}

TEST(ToolsLocal, StoppedPingLeavesNothingBehind) {
  // The long limit means only Stop can end this run early.
  ToolRun run = ExecuteTool(kLocal, "ping", "127.0.0.1", 10min);
  ASSERT_FALSE(run.Err.has_value());
  auto first = run.Stream->Lines().RecvFor(1min);
  ASSERT_TRUE(first.has_value());
  // Stop lands after ping's first line, while it is still sending its four packets.
  EXPECT_EQ(first->rfind("PING 127.0.0.1", 0), 0u) << *first;
  const pid_t sid = testing::ChildSession(::getpid(), "sh");
  ASSERT_NE(sid, 0);
  EXPECT_FALSE(testing::SessionMembers(sid).empty());
  run.Stream->Stop();
  Ran r = drain(*run.Stream, 2min);
  ASSERT_TRUE(r.ended);
  EXPECT_TRUE(testing::SessionGoneWithin(sid, 1min));
}

class ToolsOverSSH : public testing::SshdTest {
 protected:
  // The base SetUp must succeed first; if the sshd did not start, the test stops before target_ is
  // built.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SshdTest::SetUp());
    target_ = Target{"srv", sshd_->PasswordDevice()};
  }
  Target target_;
};

TEST_F(ToolsOverSSH, ToolsRunOnTheServer) {
  Ran r = runTool(target_, "storage", "");
  EXPECT_FALSE(r.err.has_value()) << r.err->text();
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines[0].rfind("Filesystem", 0), 0u) << joined(r.lines);

  testing::Listener l;
  const std::string open = "127.0.0.1:" + std::to_string(l.port());
  r = runTool(target_, "port", open);
  EXPECT_FALSE(r.err.has_value());
  EXPECT_EQ(r.lines, (Lines{"checking " + open, "open"}));

  // A remote tool that fails ends without an error of the stream.
  r = runTool(target_, "journal", "no-such-unit-here.service");
  EXPECT_FALSE(r.err.has_value()) << r.err->text();
}

}  // namespace
}  // namespace trel::sysinfo
