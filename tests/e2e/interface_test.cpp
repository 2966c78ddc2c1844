// The interface as a user meets it: the real binary in a real terminal
// (tmux on a private socket, a fixed window size), driven with send-keys and
// read with capture-pane.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/store.hpp"
#include "support/loopback.hpp"
#include "support/process.hpp"
#include "support/sudo_fixture.hpp"
#include "support/tempdir.hpp"
#include "support/tmux.hpp"

namespace trel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST_F(Interface, HeaderRailAndStatusAt120x40) {
  ASSERT_TRUE(started(120, 40, program()));
  ASSERT_TRUE(tmux_.waitText("monitoring local"));
  auto rows = tmux_.screen();
  ASSERT_EQ(rows.size(), 40u);
  EXPECT_EQ(rows[0].rfind("  Tessarn  Trel v1.0.0", 0), 0u) << rows[0];
  // The machine's own system and architecture, as uname names them.
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  const std::string m = u.machine;
  const std::string arch = m == "x86_64" ? "amd64" : m == "aarch64" ? "arm64" : m.rfind("arm", 0) == 0 ? "arm" : m;
  EXPECT_NE(rows[0].find("linux/" + arch + " · dark"), std::string::npos) << rows[0];
  EXPECT_NE(rows[1].find("╭──────────────────────╮"), std::string::npos) << rows[1];
  EXPECT_NE(rows[2].find("│ ▌ 1  Dashboard       │"), std::string::npos) << rows[2];
  EXPECT_NE(rows[3].find("│ │ 2  Devices         │"), std::string::npos) << rows[3];
  EXPECT_NE(rows[13].find("│ │ .  Settings        │"), std::string::npos) << rows[13];
  EXPECT_NE(rows[15].find("0 devices"), std::string::npos) << rows[15];
  // A wide frame is one row short of the window: header, rail beside the
  // content, status line.
  EXPECT_EQ(rows[38].rfind(" ↵ connect · e edit · ctrl+p palette · ? help · q quit", 0), 0u) << rows[38];
  EXPECT_EQ(rows[39], "");
}

TEST_F(Interface, TabBarBelow84Columns) {
  ASSERT_TRUE(started(83, 24, program()));
  auto rows = tmux_.screen();
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[1].rfind("  1 Dashboard │ 2 Devices │ 3 Terminal │", 0), 0u) << rows[1];
  EXPECT_EQ(rows[2].find("╭ Overview"), 0u) << "the content box starts at the left edge: " << rows[2];
}

TEST_F(Interface, TabShiftTabAndEveryJumpKey) {
  ASSERT_TRUE(started(120, 40, program()));
  auto active = [](const std::string& key, const std::string& title) {
    return "▌ " + key + "  " + title;
  };
  tmux_.keys({"Tab"});
  EXPECT_TRUE(tmux_.waitText(active("2", "Devices"))) << tmux_.text();
  tmux_.keys({"BTab"});
  EXPECT_TRUE(tmux_.waitText(active("1", "Dashboard")));
  tmux_.keys({"BTab"});
  EXPECT_TRUE(tmux_.waitText(active(".", "Settings")));
  tmux_.keys({"Tab"});
  EXPECT_TRUE(tmux_.waitText(active("1", "Dashboard")));
  // The Shell screen's command line takes typed characters, so tab leaves it.
  const std::vector<std::pair<std::string, std::string>> jumps = {
      {"2", "Devices"}, {"3", "Terminal"},  {"4", "Shell"},   {"", "System"},   {"6", "Network"}, {"7", "Services"},
      {"8", "Tools"},   {"9", "Templates"}, {"0", "Batch"}, {",", "History"}, {".", "Settings"}, {"1", "Dashboard"},
  };
  for (const auto& [k, title] : jumps) {
    if (k.empty()) {
      tmux_.keys({"Tab"});
      EXPECT_TRUE(tmux_.waitText(active("5", title))) << tmux_.text();
      continue;
    }
    tmux_.keys({"-l", k});
    EXPECT_TRUE(tmux_.waitText(active(k, title))) << k << "\n" << tmux_.text();
  }
  // On Tools, tab is the screen's own; shift+tab still switches.
  tmux_.keys({"-l", "8"});
  ASSERT_TRUE(tmux_.waitText(active("8", "Tools")));
  tmux_.keys({"Tab"});
  tmux_.keys({"BTab"});
  EXPECT_TRUE(tmux_.waitText(active("7", "Services"))) << tmux_.text();
}

TEST_F(Interface, CtrlGSavesTheThemeAndItsToastGoes) {
  ASSERT_TRUE(started(120, 40, program()));
  tmux_.keys({"C-g"});
  ASSERT_TRUE(tmux_.waitText("theme light · ")) << tmux_.text();
  EXPECT_NE(readFile(conf() + "/data.json").find("\"theme\": \"light\""), std::string::npos);
  EXPECT_NE(tmux_.screen()[0].find(" · light"), std::string::npos);
  // The Overview names the theme too; the toast is on the status line, and
  // goes (its six seconds are the model's, on a hand-moved clock).
  EXPECT_TRUE(tmux_.waitFor([](const std::string& s) {
    auto count = [&s](const std::string& needle) {
      int n = 0;
      for (size_t at = s.find(needle); at != std::string::npos; at = s.find(needle, at + 1)) ++n;
      return n;
    };
    return count("theme light · ") == count("theme light · icons");
  })) << tmux_.text();
}

TEST_F(Interface, ResizeRedrawsAtTheNewSize) {
  ASSERT_TRUE(started(120, 40, program()));
  tmux_.resize(83, 30);
  ASSERT_TRUE(tmux_.waitText(" 1 Dashboard │ 2 Devices")) << tmux_.text();
  auto rows = tmux_.screen();
  ASSERT_EQ(rows.size(), 30u);
  EXPECT_EQ(rows[29].rfind(" ↵ connect · e edit", 0), 0u) << rows[29];
  tmux_.resize(100, 36);
  ASSERT_TRUE(tmux_.waitText("│ ▌ 1  Dashboard       │")) << tmux_.text();
  rows = tmux_.screen();
  ASSERT_EQ(rows.size(), 36u);
  EXPECT_EQ(rows[34].rfind(" ↵ connect · e edit", 0), 0u) << rows[34];
}

TEST_F(Interface, QuittingGivesTheTerminalBack) {
  for (const std::string key : {"q", "C-q", "C-c"}) {
    SCOPED_TRACE(key);
    (void)unlink(dir_.Path("rc").c_str());
    Tmux tmux(dir_, "quit-" + key);
    ASSERT_TRUE(tmux.start(100, 30, wrapped(program())));
    ASSERT_TRUE(tmux.waitText("Tessarn")) << tmux.text();
    tmux.keys({key});
    ASSERT_TRUE(tmux.waitText("after-mark")) << tmux.text();
    EXPECT_EQ(readFile(dir_.Path("rc")), "rc=0\n");
    EXPECT_EQ(readFile(dir_.Path("stty.before")), readFile(dir_.Path("stty.after")));
    EXPECT_EQ(tmux.format("#{alternate_on}"), "0");
    EXPECT_EQ(tmux.format("#{cursor_flag}"), "1");
    EXPECT_EQ(tmux.format("#{mouse_any_flag}"), "0");
    const std::string s = tmux.text();
    EXPECT_NE(s.find("before-mark"), std::string::npos) << s;
    EXPECT_EQ(s.find("Tessarn"), std::string::npos) << s;
  }
}

TEST_F(Interface, SigtermGivesTheTerminalBack) {
  const std::string pidFile = dir_.Path("pid");
  ASSERT_TRUE(tmux_.start(100, 30, wrapped("sh -c " + shq("echo $$ > " + shq(pidFile) + "; exec " + program()))));
  ASSERT_TRUE(tmux_.waitText("Tessarn")) << tmux_.text();
  const int pid = std::atoi(readFile(pidFile).c_str());
  ASSERT_GT(pid, 1);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  expectRestored();
}

// Quitting never waits for a sample whose dial hangs: its connect would
// wait minutes (the kernel's SYN retries, the 10 min time-out).
TEST_F(Interface, QuittingWhileASampleDialsIsImmediate) {
  FullListener peer;
  {
    auto st = config::Store::Open(conf());
    ASSERT_TRUE(st.ok());
    config::Device d;
    d.Name = "stall";
    d.Host = "127.0.0.1";
    d.Port = peer.port();
    d.Protocol = "ssh";
    d.Type = "server";
    d.User = "nobody";
    ASSERT_TRUE((*st)->UpsertDevice(d).ok());
    ASSERT_TRUE((*st)->SetSettings([](config::Settings& s) {
                  s.Monitor = "stall";
                  s.TimeoutSec = 600;
                }).ok());
  }
  ASSERT_TRUE(tmux_.start(100, 30, wrapped(program())));
  ASSERT_TRUE(tmux_.waitText("monitoring stall")) << tmux_.text();
  ASSERT_TRUE(waitUntil([&] { return peer.connecting() >= 1; })) << "the first sample dials";
  const auto t0 = Clock::now();
  tmux_.keys({"q"});
  ASSERT_TRUE(tmux_.waitText("after-mark")) << tmux_.text();
  // Far from a quit at once and from the dial's minutes.
  EXPECT_LT(Clock::now() - t0, 30s);
  EXPECT_EQ(readFile(dir_.Path("rc")), "rc=0\n");
  EXPECT_EQ(readFile(dir_.Path("stty.before")), readFile(dir_.Path("stty.after")));
}

TEST_F(Interface, MetricsLogGrowsOnTheDashboardOnly) {
  // A first run writes the data file; then the log is switched on, every second.
  {
    ProcessOptions o;
    o.env = {{"TESSARN_TREL_HOME", conf()}};
    ASSERT_EQ(RunProcess({"version"}, o).status, 0);
  }
  std::string data = readFile(conf() + "/data.json");
  const std::string from = "\"refreshSec\": 3,";
  ASSERT_NE(data.find(from), std::string::npos) << data;
  data.replace(data.find(from), from.size(), "\"refreshSec\": 1, \"metricsLog\": true,");
  {
    std::ofstream out(conf() + "/data.json", std::ios::trunc);
    out << data;
  }
  const std::string log = conf() + "/logs/metrics.jsonl";
  ASSERT_TRUE(started(120, 40, program()));
  ASSERT_TRUE(waitUntil([&] { return countLines(log) >= 2; })) << countLines(log);
  tmux_.keys({"-l", "2"});
  ASSERT_TRUE(tmux_.waitText("▌ 2  Devices"));
  // A sample already out may still land; after that nothing more comes: the
  // log stands still for three sampling intervals, which it never does while
  // sampling (which screens sample is the model's, on a hand-moved clock).
  int settled = countLines(log);
  auto still = Clock::now();
  EXPECT_TRUE(waitUntil([&] {
    if (const int n = countLines(log); n != settled) {
      settled = n;
      still = Clock::now();
    }
    return Clock::now() - still >= 3s;
  })) << "no sampling on the Devices screen";
  tmux_.keys({"-l", "1"});
  EXPECT_TRUE(waitUntil([&] { return countLines(log) > settled; })) << "the Dashboard samples again";
}

// A paste start without its end swallows keys only for a moment: the
// ctrl+q typed after a pause quits. (Each ctrl+q sent while the paste is
// open joins it and restarts the pause, so they go a second apart.)
TEST_F(Interface, AnUnterminatedPasteLetsKeysThroughAgain) {
  ASSERT_TRUE(tmux_.start(100, 30, wrapped(program())));
  ASSERT_TRUE(tmux_.waitText("Tessarn")) << tmux_.text();
  tmux_.keys({"-H", "1b", "5b", "32", "30", "30", "7e", "61", "62", "63"});
  const auto deadline = Clock::now() + 1min;
  bool quit = false;
  while (!quit && Clock::now() < deadline) {
    tmux_.keys({"C-q"});
    quit = tmux_.waitText("after-mark", 1000ms);
  }
  ASSERT_TRUE(quit) << tmux_.text();
  expectRestored();
  EXPECT_EQ(readFile(dir_.Path("rc")), "rc=0\n");
}

// In a terminal with standard output sent to a file, the interface does not
// start: nothing is drawn into the file.
TEST_F(Interface, StandardOutputThatIsNoTerminalIsRefused) {
  const std::string file = dir_.Path("out.file");
  ASSERT_TRUE(tmux_.start(100, 30, wrapped(program() + " > " + shq(file))));
  ASSERT_TRUE(tmux_.waitText("after-mark")) << tmux_.text();
  EXPECT_EQ(readFile(dir_.Path("rc")), "rc=1\n");
  EXPECT_NE(tmux_.text().find("error: the interactive interface needs a terminal: standard output is not one"),
            std::string::npos)
      << tmux_.text();
  EXPECT_EQ(readFile(file), "");
}

TEST_F(Interface, StandardInputThatIsNoTerminalIsRefused) {
  ProcessOptions o;
  o.env = {{"TESSARN_TREL_HOME", conf()}};
  o.stdin_text = "q";
  auto r = RunProcess({}, o);
  EXPECT_EQ(r.status, 1) << r.Describe();
  EXPECT_EQ(r.err, "error: the interactive interface needs a terminal: standard input is not one\n");
  EXPECT_EQ(r.out, "");
}

// frame needs no terminal: with standard input closed altogether it still
// draws the demonstration frame.
TEST_F(Interface, FrameRunsWithStandardInputClosed) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addclose(&fa, 0);
  posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const std::string home = "TESSARN_TREL_HOME=" + conf();
  std::vector<std::string> argv = {TREL_BINARY, "frame", "--demo", "--screen", "network", "--width", "100"};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::string path = "PATH=/usr/bin:/bin";
  std::string homeVar = home;
  char* env[] = {homeVar.data(), path.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, TREL_BINARY, &fa, nullptr, args.data(), env), 0);
  posix_spawn_file_actions_destroy(&fa);
  close(p[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(p[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(out.rfind("  Tessarn  Trel v1.0.0", 0), 0u) << out;
  EXPECT_NE(out.find("Network"), std::string::npos);
}

// The System screen's power flow against the stand-ins: the program runs
// with their log, their scripts and a fake id first on PATH.
class SystemPower : public Interface {
 protected:
  std::string withHost(const std::string& cmd) const {
    std::string env = "env";
    for (const auto& [k, v] : host_.Environment()) env += " " + k + "=" + shq(v);
    return env + " " + cmd;
  }
  bool onSystem() {
    if (!started(120, 40, withHost(program()))) return false;
    tmux_.keys({"-l", "5"});
    return tmux_.waitText("╭ Power local");
  }
  // The calls that act or try to: power verbs and sudo around a command.
  std::vector<std::string> powerCalls() const {
    std::vector<std::string> out;
    for (const auto& c : host_.Calls()) {
      for (const char* p : {"systemctl poweroff", "systemctl reboot", "shutdown", "poweroff", "halt", "reboot", "sudo -n sh"}) {
        if (c.rfind(p, 0) == 0) {
          out.push_back(c);
          break;
        }
      }
    }
    return out;
  }
  bool called(const std::string& prefix) const {
    for (const auto& c : host_.Calls()) {
      if (c.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  StandinHost host_;
};

TEST_F(SystemPower, ConfirmRunsTheActionAndRecordsIt) {
  ASSERT_TRUE(onSystem()) << tmux_.text();
  tmux_.keys({"-l", "s"});
  ASSERT_TRUE(tmux_.waitText("Confirm shut down now")) << tmux_.text();
  const std::string dlg = tmux_.text();
  EXPECT_NE(dlg.find("halt -p"), std::string::npos) << dlg;
  EXPECT_NE(dlg.find("privilege none — no sudo"), std::string::npos) << dlg;
  EXPECT_NE(dlg.find("this action will fail until that is fixed"), std::string::npos) << dlg;
  EXPECT_TRUE(powerCalls().empty()) << "nothing acts before the confirmation";
  tmux_.keys({"Enter"});
  ASSERT_TRUE(tmux_.waitText("shut down now: accepted")) << tmux_.text();
  EXPECT_TRUE(called("systemctl poweroff"));
  EXPECT_TRUE(waitUntil([&] { return readFile(conf() + "/data.json").find("\"power shutdown\"") != std::string::npos; }));
  EXPECT_NE(readFile(conf() + "/data.json").find("\"source\": \"power\""), std::string::npos);
}

TEST_F(SystemPower, RefusedSudoShowsTheFailureDialog) {
  host_.Script("sudo", "echo 'sudo: a password is required' >&2; exit 1\n");
  for (const char* name : {"systemctl", "shutdown", "poweroff", "halt"}) {
    host_.Script(name, "echo 'Failed to talk to init daemon.' >&2; exit 1\n");
  }
  ASSERT_TRUE(onSystem()) << tmux_.text();
  tmux_.keys({"-l", "s"});
  ASSERT_TRUE(tmux_.waitText("Confirm shut down now")) << tmux_.text();
  tmux_.keys({"Enter"});
  ASSERT_TRUE(tmux_.waitText("shut down now failed")) << tmux_.text();
  EXPECT_TRUE(tmux_.waitText(" y close ")) << tmux_.text();
  EXPECT_TRUE(called("halt -p")) << "every fallback was tried";
  tmux_.keys({"Enter"});
  EXPECT_TRUE(tmux_.waitFor([](const std::string& s) { return s.find(" y close ") == std::string::npos; }));
  EXPECT_TRUE(waitUntil([&] { return readFile(conf() + "/data.json").find("\"status\": \"error\"") != std::string::npos; }));
}

TEST_F(SystemPower, TypeAheadNeverConfirms) {
  ASSERT_TRUE(onSystem()) << tmux_.text();
  tmux_.keys({"s", "Enter"});
  ASSERT_TRUE(tmux_.waitText("Confirm shut down now")) << tmux_.text();
  // The Enter typed ahead was read with the s, before the dialog showed.
  EXPECT_TRUE(waitUntil([&] { return called("sudo -n true"); })) << "the privilege check ran";
  EXPECT_NE(tmux_.text().find("Confirm shut down now"), std::string::npos) << "the dialog is still waiting";
  EXPECT_TRUE(powerCalls().empty()) << "nothing acted";
  tmux_.keys({"Escape"});
  EXPECT_TRUE(tmux_.waitFor([](const std::string& s) { return s.find("Confirm shut down now") == std::string::npos; }));
  EXPECT_TRUE(powerCalls().empty());
}

// A live frame of this machine: the wide layout at 140 x 50 with its host name.
TEST(SystemFrame, LiveFrameParsesAsTheLayoutWithThisHostsName) {
  TempDir dir{"trel-sysframe"};
  ProcessOptions o;
  o.env = {{"TESSARN_TREL_HOME", dir.Path("conf")}, {"TESSARN_TREL_ICONS", "unicode"}};
  o.timeout = 2min;
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  auto r = RunProcess({"frame", "--screen", "system", "--width", "140", "--height", "50", "--no-color"}, o);
  ASSERT_EQ(r.status, 0) << r.Describe();
  std::vector<std::string> rows;
  std::stringstream ss(r.out);
  for (std::string line; std::getline(ss, line);) rows.push_back(line);
  ASSERT_GE(rows.size(), 48u);
  // Three rows of 16, 16 and 15 lines from frame row 1.
  EXPECT_NE(rows[1].find("╮╭ This host local "), std::string::npos) << r.out;
  EXPECT_NE(rows[1].find("╮╭ CPU & thermal "), std::string::npos) << r.out;
  EXPECT_NE(rows[1].find("╮╭ Memory "), std::string::npos) << r.out;
  EXPECT_NE(rows[17].find("╭ Disks "), std::string::npos) << r.out;
  EXPECT_NE(rows[17].find("╭ Network "), std::string::npos) << r.out;
  EXPECT_NE(rows[17].find("╭ Services "), std::string::npos) << r.out;
  EXPECT_NE(rows[33].find("╭ Top processes "), std::string::npos) << r.out;
  EXPECT_NE(rows[33].find("╭ Power local "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("host       " + std::string(name).substr(0, 20)), std::string::npos) << r.out;
}

// The stand-ins' variables as an env prefix for the pane's command.
std::string standinEnv(const StandinHost& host) {
  std::string out;
  for (const auto& [k, v] : host.Environment()) out += k + "=" + shq(v) + " ";
  return out;
}

TEST_F(Interface, ServicesListsTheHostsUnitsAndRestartsOne) {
  StandinHost host;
  host.NoPasswordNeeded();
  host.Script("systemctl",
              "case \"$1\" in\n"
              "list-units)\n"
              "  echo 'ssh.service loaded active running OpenBSD Secure Shell server'\n"
              "  echo 'cron.service loaded failed failed Regular background program processing daemon' ;;\n"
              "list-unit-files) echo 'ssh.service enabled enabled' ;;\n"
              "status) printf 'ssh.service - shell\\n\\033]2;pwned\\007     Active: active (running)\\n' ;;\n"
              "*) echo \"did $*\" ;;\n"
              "esac\n");
  ASSERT_TRUE(started(130, 40, "env " + standinEnv(host) + program()));
  tmux_.keys({"-l", "7"});
  ASSERT_TRUE(tmux_.waitText("Services 2 units")) << tmux_.text();
  EXPECT_TRUE(tmux_.waitText("▲ running +")) << tmux_.text();
  const auto rows = tmux_.screen();
  EXPECT_NE(rows[2].find("cron.service"), std::string::npos) << "failed units first:\n" << tmux_.text();
  tmux_.keys({"j"});
  tmux_.keys({"Enter"});
  ASSERT_TRUE(tmux_.waitText("ssh.service · status")) << tmux_.text();
  EXPECT_TRUE(tmux_.waitText("Active: active (running)")) << tmux_.text();
  EXPECT_NE(tmux_.format("#{pane_title}"), "pwned") << "status text reaches the terminal as plain text";
  host.ClearLog();
  tmux_.keys({"R"});
  ASSERT_TRUE(tmux_.waitText("restart ssh.service ok")) << tmux_.text();
  bool restarted = false;
  for (const auto& c : host.Calls()) restarted = restarted || c == "systemctl restart ssh.service";
  EXPECT_TRUE(restarted) << host.Log();
  tmux_.keys({"q"});
}

// At the sizes most terminals open with, a tool's output is on the screen:
// below the Tools box at 120 x 40, in place of it at 80 x 24.
TEST_F(Interface, ToolsOutputShowsInNarrowWindows) {
  for (auto [w, h] : {std::pair{120, 40}, std::pair{80, 24}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    Tmux tmux(dir_, "tools-" + std::to_string(w));
    ASSERT_TRUE(tmux.start(w, h, program()));
    ASSERT_TRUE(tmux.waitText("Tessarn")) << tmux.text();
    tmux.keys({"-l", "8"});
    ASSERT_TRUE(tmux.waitText("Ping")) << tmux.text();
    tmux.keys({"Tab"});
    tmux.keys({"-l", "127.0.0.1"});
    tmux.keys({"Enter"});
    ASSERT_TRUE(tmux.waitText("$ ping -c 4 -w 8 -n 127.0.0.1")) << tmux.text();
    ASSERT_TRUE(tmux.waitText("— finished in", 1min)) << tmux.text();
    EXPECT_TRUE(tmux.waitText("Output done")) << tmux.text();
    tmux.keys({"C-q"});
  }
}

TEST_F(Interface, ToolsStreamStopAndSaveTheirOutput) {
  Listener listener;
  ASSERT_TRUE(started(140, 40, program()));
  tmux_.keys({"-l", "8"});
  ASSERT_TRUE(tmux_.waitText("Output idle")) << tmux_.text();
  tmux_.keys({"Tab"});
  tmux_.keys({"-l", "127.0.0.1"});
  tmux_.keys({"Enter"});
  ASSERT_TRUE(tmux_.waitText("$ ping -c 4 -w 8 -n 127.0.0.1")) << tmux_.text();
  ASSERT_TRUE(tmux_.waitText("64 bytes from 127.0.0.1")) << "streamed while it runs:\n" << tmux_.text();
  ASSERT_TRUE(tmux_.waitText("— finished in")) << tmux_.text();
  EXPECT_TRUE(tmux_.waitText("Output done")) << tmux_.text();

  // Run again and stop it at once.
  tmux_.keys({"r"});
  ASSERT_TRUE(tmux_.waitText("Output running")) << tmux_.text();
  tmux_.keys({"Escape"});
  ASSERT_TRUE(tmux_.waitText("stopped")) << tmux_.text();

  // The port check against a listener of ours.
  tmux_.keys({"/"});
  tmux_.keys({"-l", "port"});
  tmux_.keys({"Enter"});
  tmux_.keys({"Tab"});
  for (int i = 0; i < 9; ++i) tmux_.keys({"BSpace"});
  tmux_.keys({"-l", "127.0.0.1:" + std::to_string(listener.port())});
  tmux_.keys({"Enter"});
  ASSERT_TRUE(tmux_.waitText("checking 127.0.0.1:" + std::to_string(listener.port()))) << tmux_.text();
  ASSERT_TRUE(tmux_.waitText("open")) << tmux_.text();
  ASSERT_TRUE(tmux_.waitFor([](const std::string& s) { return s.find("— finished in") != s.rfind("— finished in"); }))
      << tmux_.text();

  tmux_.keys({"C-s"});
  ASSERT_TRUE(tmux_.waitText("saved ")) << tmux_.text();
  const std::string logs = conf() + "/logs";
  std::string found;
  ASSERT_TRUE(waitUntil(
      [&] {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(logs, ec)) {
          const std::string name = e.path().filename().string();
          if (name.rfind("port-", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".log") found = name;
        }
        return !found.empty();
      }));
  const std::string text = readFile(logs + "/" + found);
  EXPECT_NE(text.find("$ ping -c 4 -w 8 -n 127.0.0.1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("checking 127.0.0.1:" + std::to_string(listener.port()) + "\nopen\n"), std::string::npos)
      << text;
  tmux_.keys({"q"});
}

}  // namespace
}  // namespace trel::testing

namespace trel::testing {
namespace {

// The shell the local session and the hand-over both take from $SHELL: a
// plain sh for the session; under the hand-over it says so, leaves the
// terminal raw and without echo, waits for one byte and exits 3.
std::string writeShell(const TempDir& dir) {
  const std::string path = dir.Path("shell.sh");
  std::ofstream(path) << "#!/bin/sh\n"
                         "if [ \"$TESSARN_TREL_HANDOVER\" = 1 ]; then\n"
                         "  printf 'HANDED OVER term=%s pwd=%s\\n' \"$TERM\" \"$(pwd)\"\n"
                         "  stty raw -echo\n"
                         "  dd bs=1 count=1 >/dev/null 2>&1\n"
                         "  exit 3\n"
                         "fi\n"
                         "exec /bin/sh \"$@\"\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST_F(Interface, TheLocalShellAnswersHandsOverAndEndsWithTheInterface) {
  const std::string sh = writeShell(dir_);
  ASSERT_TRUE(started(120, 40, "env SHELL=" + shq(sh) + " HOME=" + shq(dir_.Path("")) + " " + program()));
  tmux_.keys({"-l", "4"});
  ASSERT_TRUE(tmux_.waitText("Tessarn Trel 1.0.0")) << tmux_.text();
  EXPECT_TRUE(tmux_.waitText("ctrl+x hands the terminal over to a full screen shell")) << tmux_.text();
  tmux_.keys({"-l", "echo h''i"});
  tmux_.keys({"Enter"});
  ASSERT_TRUE(tmux_.waitFor([](const std::string& s) { return s.find("│ hi ") != std::string::npos; })) << tmux_.text();
  const std::string pidFile = dir_.Path("shell.pid");
  tmux_.keys({"-l", "echo $$ > " + pidFile});
  tmux_.keys({"Enter"});
  ASSERT_TRUE(waitUntil([&] { return !readFile(pidFile).empty(); }));
  const pid_t shellPid = std::stoi(readFile(pidFile));
  ASSERT_TRUE(alive(shellPid));

  // ctrl+x: our modes are given back before the child runs.
  tmux_.keys({"C-x"});
  ASSERT_TRUE(tmux_.waitText("HANDED OVER term=xterm-256color pwd=")) << tmux_.text();
  EXPECT_EQ(tmux_.format("#{alternate_on}"), "0");
  EXPECT_EQ(tmux_.format("#{mouse_any_flag}"), "0");
  tmux_.keys({"-l", "z"});
  // The child left the terminal raw; the interface takes it back whatever.
  // The toast is cut to the room beside the shell screen's long hint.
  ASSERT_TRUE(tmux_.waitText("terminal exited: exit st")) << tmux_.text();
  EXPECT_EQ(tmux_.format("#{alternate_on}"), "1");
  EXPECT_EQ(tmux_.format("#{mouse_any_flag}"), "1");
  EXPECT_TRUE(tmux_.waitText("▌ 4  Shell"));
  tmux_.keys({"-l", "echo ba''ck"});
  tmux_.keys({"Enter"});
  EXPECT_TRUE(tmux_.waitFor([](const std::string& s) { return s.find("│ back ") != std::string::npos; }))
      << tmux_.text();
  EXPECT_TRUE(alive(shellPid)) << "the local shell stays open through the hand-over";

  // Quitting with the shell open leaves no shell behind.
  tmux_.keys({"C-q"});
  EXPECT_TRUE(waitUntil([&] { return tmux_.format("#{pane_dead}") == "1"; })) << tmux_.text();
  EXPECT_TRUE(waitUntil([&] { return !alive(shellPid); })) << "shell " << shellPid << " outlived the interface";
}

}  // namespace
}  // namespace trel::testing
