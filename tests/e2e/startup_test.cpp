// The real binary's start-up: global flags, the store opened first, the
// command table, usage and version texts, and the frame command's flags.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/tempdir.hpp"

// The test process's environment, handed unchanged to posix_spawn in runWithDescriptors.
extern char** environ;

namespace trel::testing {
namespace {

// The exact usage text. Help and unknown-word tests compare it byte for byte, so any change to the
// binary's usage must be copied here verbatim.
const std::string kUsage = R"USAGE(tessarn-trel — terminal client for switches, routers, servers and Raspberry Pi

usage:
  tessarn-trel                                  open the interactive interface
  tessarn-trel version                          version, platform and config path
  tessarn-trel devices [list] [--json]          list the inventory
  tessarn-trel devices add --name N --host H [--user U --password-env V …]
                          [--proto ssh|telnet|rlogin|raw] [--type network|server|pi]
                          [--key PATH] [--category X] [--prompt REGEX] [--notes TEXT]
  tessarn-trel devices rm NAME                  remove a device
  tessarn-trel exec --device NAME --cmd "…" [--json]
                                                run commands (repeat --cmd to sequence)
  tessarn-trel template [list] [--json]         list templates
  tessarn-trel template save NAME --cmd "…" [--category X] [--force]
                                                create or replace a template
  tessarn-trel template rm NAME                 delete a template
  tessarn-trel template NAME --device NAME      run a saved template
  tessarn-trel test --device NAME               connectivity check
  tessarn-trel history [--limit 20] [--json]    execution log
  tessarn-trel status [--local|--device N] [--json] [--log] [--watch SEC]
                                                host metrics (CPU, temperature, memory,
                                                disks, network, services); exit 0 ok,
                                                1 warning, 2 critical — cron-friendly
  tessarn-trel power shutdown|reboot|cancel [--in MIN] [--message TEXT] [--yes]
                                                [--device N] power the host off safely
  tessarn-trel services [list|status|logs|start|stop|restart|enable|disable] [--unit U]
                                                systemd units on the monitored host
  tessarn-trel tools [list] | tools run --tool ID [--arg VALUE] [--device N]
                                                ping, traceroute, dns, port, sweep, arp,
                                                route, listen, journal, storage, thermals
  tessarn-trel net [status] [--json] [--device N]
                                                interfaces, addresses, gateway, dns
  tessarn-trel net scan [--iface NAME]          visible wi-fi networks with signal
  tessarn-trel net connect SSID [--wifi-password-env WIFI_PW] [--iface NAME] [--hidden]
                                                join a network (needs sudo on the host)
  tessarn-trel net disconnect [--iface NAME]    drop the current association
  tessarn-trel net forget SSID                  delete a saved profile
  tessarn-trel net radio on|off                 turn the wireless radio on or off
  tessarn-trel net renew --iface NAME           re-apply the profile, renew DHCP
  tessarn-trel net ip --iface NAME [--address 192.168.1.50/24 --gateway G --dns D]
                                                static address, or back to DHCP
  tessarn-trel doctor [--json] [--shell=false]  check terminal, config, shell, sudo
                                                and network — run this first on a new box
  tessarn-trel frame --themes                   the theme gallery as JSON (name,
                                                description and its real colours)
  tessarn-trel frame --screen NAME [--theme T] [--icons I] [--width N --height N]
                                                render one screen headlessly (no terminal
                                                needed) — live metrics by default, --demo
                                                for sample data; ideal for reports
                                                screens: dashboard, devices, terminal,
                                                shell, system, network, services, tools,
                                                templates, batch, history, settings
  tessarn-trel bench                            performance report
  tessarn-trel selftest                         render every screen headlessly

targeting a device without saving it:
  tessarn-trel exec --host 192.168.1.6 --user master --password-env PI_PW --cmd "uname -a"

global:
  -c, --config DIR    use this config directory instead of the default
      --timeout SEC   command timeout (default from settings)
      --color MODE    auto | always | 16 | 256 | truecolor | never
      --icons MODE    auto | unicode | ascii   (ascii on a Linux console)
      --no-color      same as --color never
)USAGE";

// The frame command's flag help, written to standard error after each frame flag error and for its
// help words. Flags are listed alphabetically with single dashes.
const std::string kFrameHelp = R"HELP(Usage of frame:
  -demo
    	render sample data instead of this machine
  -height int
    	terminal height (default 40)
  -icons string
    	glyph set override: auto | unicode | ascii
  -live
    	read real metrics from the monitored host (the default) (default true)
  -screen string
    	screen to render (dashboard, devices, terminal, shell, system, network, services, tools, templates, batch, history, settings) (default "dashboard")
  -theme string
    	palette override
  -themes
    	print the themes as JSON instead of a frame (for the website)
  -width int
    	terminal width (default 120)
)HELP";

// Each test gets its own home, so nothing reaches the real user's files and
// the glyph and colour environment is the same on every machine.
class Startup : public ::testing::Test {
 protected:
  // HOME points into the temp dir, TERM and LANG are fixed, and the variables that would move the
  // config directory or change glyphs and colour are removed. Entries in env override all of
  // these.
  ProcessResult trel(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    ProcessOptions o;
    o.env = {{"HOME", tmp_.Path("home")}, {"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}};
    o.unset = {"TESSARN_TREL_HOME", "TESSARN_TREL_ICONS", "XDG_CONFIG_HOME", "NO_COLOR", "LC_ALL", "LC_CTYPE",
               "COLORTERM"};
    for (auto& [k, v] : env) o.env[k] = v;
    return RunProcess(args, o);
  }
  std::string conf() const { return tmp_.Path("conf"); }

  TempDir tmp_{"trel-startup"};
};

TEST_F(Startup, HelpWordsPrintTheUsageTextByteForByte) {
  // The newline count catches an edit to the literal itself before any comparison with the
  // binary's output.
  ASSERT_EQ(std::count(kUsage.begin(), kUsage.end(), '\n'), 64);
  for (const char* w : {"help", "-h", "--help"}) {
    auto r = trel({"-c", conf(), w});
    EXPECT_EQ(r.status, 0) << w << r.Describe();
    EXPECT_EQ(r.out, kUsage) << w;
    EXPECT_EQ(r.err, "") << w;
  }
}

TEST_F(Startup, UnknownWordsGetTheUsageAndStatusTwo) {
  // Unknown words give status 2, the word quoted with tab and quote escaped, then a blank line on
  // stderr and the usage on stdout. Matching is case-sensitive, the --config=/--color= forms are
  // not taken as global flags, and an empty word is unknown too.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"Version"}, "\"Version\""},
      {{"--config=/tmp/x", "version"}, "\"--config=/tmp/x\""},
      {{"HELP"}, "\"HELP\""},
      {{"--color=always", "help"}, "\"--color=always\""},
      {{""}, "\"\""},
      {{"a\tb\"c"}, "\"a\\tb\\\"c\""},
  };
  for (const auto& [words, quoted] : cases) {
    std::vector<std::string> args = {"-c", conf()};
    args.insert(args.end(), words.begin(), words.end());
    auto r = trel(args);
    EXPECT_EQ(r.status, 2) << quoted << r.Describe();
    EXPECT_EQ(r.err, "unknown command " + quoted + "\n\n");
    EXPECT_EQ(r.out, kUsage) << quoted;
  }
}

// With both streams on one pipe the complaint comes before the usage text.
TEST_F(Startup, UnknownCommandMessagePrecedesTheUsageOnOneStream) {
  // sh runs the binary with stderr joined to stdout; $0 is the binary and $1 the config path. The
  // order of the message and the usage then shows in one stream.
  ProcessOptions o;
  o.program = "/bin/sh";
  o.env = {{"HOME", tmp_.Path("home")}};
  auto r = RunProcess({"-c", "exec \"$0\" -c \"$1\" Version 2>&1", TREL_BINARY, conf()}, o);
  EXPECT_EQ(r.status, 2) << r.Describe();
  EXPECT_EQ(r.out, "unknown command \"Version\"\n\n" + kUsage);
}

// Each value flag given last, alone or after a command word, fails with status 1 before the store
// opens. envhome, named by TESSARN_TREL_HOME, must therefore never be created.
TEST_F(Startup, ValueFlagWithoutItsValueFailsBeforeTheStoreOpens) {
  const std::string home = tmp_.Path("envhome");
  for (const char* flag : {"--icons", "-c", "--config", "--color", "--colour"}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{flag}, std::vector<std::string>{"version", flag}}) {
      auto r = trel(args, {{"TESSARN_TREL_HOME", home}});
      EXPECT_EQ(r.status, 1) << flag << r.Describe();
      EXPECT_EQ(r.err, std::string("error: ") + flag + " needs a value\n");
      EXPECT_EQ(r.out, "");
    }
  }
  EXPECT_FALSE(tmp_.Exists("envhome"));
}

TEST_F(Startup, StoreIsCreatedOnFirstStartWhereverTheFlagStands) {
  // After the command word, with the command's own words around it.
  auto r = trel({"devices", "-c", conf(), "list"});
  EXPECT_EQ(r.err.find("unknown command"), std::string::npos) << r.Describe();
  EXPECT_EQ(r.err.find("flag provided"), std::string::npos) << r.Describe();
  auto data = tmp_.Read("conf/data.json");
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(data->substr(0, 1), "{");
  EXPECT_TRUE(tmp_.Exists("conf/key"));

  // Even help opens (and creates) the directory.
  auto h = trel({"help", "--config", tmp_.Path("other")});
  EXPECT_EQ(h.status, 0) << h.Describe();
  EXPECT_TRUE(tmp_.Exists("other/data.json"));
}

TEST_F(Startup, ConfigDirectoryFromEnvironmentUnlessTheFlagIsGiven) {
  const std::string home = tmp_.Path("envhome");
  // TESSARN_TREL_HOME names the directory when no -c is given, the version line shows the one in
  // use, and -c wins over the variable.
  auto r = trel({"version"}, {{"TESSARN_TREL_HOME", home}});
  EXPECT_EQ(r.status, 0) << r.Describe();
  EXPECT_NE(r.out.find(" · config " + home + " · "), std::string::npos) << r.out;
  EXPECT_TRUE(tmp_.Exists("envhome/data.json"));

  auto f = trel({"version", "-c", conf()}, {{"TESSARN_TREL_HOME", home}});
  EXPECT_NE(f.out.find(" · config " + conf() + " · "), std::string::npos) << f.out;
  EXPECT_TRUE(tmp_.Exists("conf/data.json"));
}

TEST_F(Startup, UnopenableStoreIsAnError) {
  // A config path that is a regular file makes every command, help included, fail with status 1
  // and an "error: " line.
  ASSERT_TRUE(tmp_.Write("file", "not a directory"));
  for (const char* w : {"version", "help"}) {
    auto r = trel({"-c", tmp_.Path("file"), w});
    EXPECT_EQ(r.status, 1) << r.Describe();
    EXPECT_EQ(r.err.rfind("error: ", 0), 0U) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// A data file that is a FIFO (which used to block the start for ever) or
// a link to /dev/zero (read until memory ran out) ends the start at once.
TEST_F(Startup, OddDataFileEndsTheStartAtOnce) {
  // A FIFO blocks a read-only open until a writer comes, and /dev/zero never ends. Both must give
  // the "not a regular file" error well inside the harness timeout.
  for (const char* kind : {"fifo", "zero"}) {
    SCOPED_TRACE(kind);
    TempDir dir{"trel-odd"};
    const std::string data = dir.Path("data.json");
    if (std::string(kind) == "fifo") {
      ASSERT_EQ(::mkfifo(data.c_str(), 0600), 0);
    } else {
      ASSERT_EQ(::symlink("/dev/zero", data.c_str()), 0);
    }
    auto r = trel({"-c", dir.path(), "version"});
    EXPECT_EQ(r.status, 1) << r.Describe();
    EXPECT_EQ(r.err, "error: read " + data + ": not a regular file\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(r.timed_out) << "a blocking read holds the start until the harness kills it";
  }
}

// Output that never reached standard output is a failure, whichever the
// command: status 1 and the reason on standard error.
TEST_F(Startup, StandardOutputThatCannotBeWrittenIsAFailure) {
  // A device is added first so the listing commands have something to print. Each command then
  // writes to /dev/full, where every write fails with no space left, and must end with status 1
  // and that reason on stderr.
  ASSERT_EQ(trel({"-c", conf(), "devices", "add", "--name", "a", "--host", "h"}).status, 0);
  const std::vector<std::vector<std::string>> commands = {
      {"devices", "--json"}, {"devices"}, {"version"}, {"help"}, {"template"},
      {"devices", "add", "--name", "b", "--host", "h"}, {"frame", "--themes"},
  };
  for (const auto& words : commands) {
    // sh's $0 is the binary and "$@" the rest, so the redirect applies only to the binary's
    // standard output.
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" >/dev/full", TREL_BINARY, "-c", conf()};
    args.insert(args.end(), words.begin(), words.end());
    ProcessOptions o;
    o.program = "sh";
    o.env = {{"HOME", tmp_.Path("home")}};
    ProcessResult r = RunProcess(args, o);
    EXPECT_EQ(r.status, 1) << words.front() << r.Describe();
    EXPECT_EQ(r.err, "error: write standard output: no space left on device\n") << words.front();
  }
}

// The build installs its one binary under the prefix's bin/, into DESTDIR
// when it is set, and the installed copy runs.
TEST_F(Startup, InstallPutsTheBinaryInBin) {
  // The build directory is the one holding the tested binary. cmake --install copies under DESTDIR
  // plus the prefix, so the binary lands at dest/opt/trel/bin.
  const std::string build = std::filesystem::path(TREL_BINARY).parent_path().string();
  const std::string dest = tmp_.Path("dest");
  ProcessOptions o;
  o.program = "cmake";
  o.env = {{"DESTDIR", dest}};
  o.timeout = std::chrono::seconds(120);
  auto r = RunProcess({"--install", build, "--prefix", "/opt/trel"}, o);
  ASSERT_EQ(r.status, 0) << r.Describe();
  const std::string bin = dest + "/opt/trel/bin/tessarn-trel";
  ProcessOptions v;
  v.program = bin;
  v.env = {{"TESSARN_TREL_HOME", conf()}};
  r = RunProcess({"version"}, v);
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(r.out.rfind("tessarn-trel 1.0.0 · ", 0), 0u) << r.out;
}

TEST_F(Startup, VersionLine) {
  // The line holds version, compiler, OS and arch, config path, glyph set and colour profile. All
  // three spellings must print the same line, and group 3 must equal the -c path.
  const std::regex shape(
      "tessarn-trel 1\\.0\\.0 · g\\+\\+ [0-9]+(\\.[0-9]+)* linux/(amd64|arm64|arm|386) · config (.*) · "
      "icons (unicode|ascii) · colour ([A-Za-z0-9]+)\n");
  std::string first;
  for (const char* w : {"version", "-v", "--version"}) {
    auto r = trel({"-c", conf(), w});
    EXPECT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(r.err, "");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.out, m, shape)) << r.out;
    EXPECT_EQ(m[3], conf());
    if (first.empty()) first = r.out;
    EXPECT_EQ(r.out, first) << w;
  }
}

// The word after "key" in the version line ("icons", "colour").
std::string versionWord(const std::string& line, const std::string& key) {
  std::smatch m;
  // The word must be followed by " · " or the line end, so the key only matches its own field.
  const std::regex word(" · " + key + " ([A-Za-z0-9]+)(\n| · )");
  return std::regex_search(line, m, word) ? m[1].str() : std::string();
}

TEST_F(Startup, GlyphsAndColourComeFromFlagThenVariableThenSetting) {
  // This first run creates data.json, so setSetting has entries to rewrite.
  ASSERT_EQ(trel({"-c", conf(), "version"}).status, 0);
  // Sets one text setting in the stored data file.
  auto setSetting = [&](const std::string& key, const std::string& value) {
    // The regex expects the store's "key": "value" spacing, and the assertion fails the test when
    // no such entry exists. regex_replace rewrites every match, not only the first.
    auto data = tmp_.Read("conf/data.json");
    ASSERT_TRUE(data.has_value());
    const std::regex entry("\"" + key + "\": \"[^\"]*\"");
    ASSERT_TRUE(std::regex_search(*data, entry)) << *data;
    ASSERT_TRUE(tmp_.Write("conf/data.json", std::regex_replace(*data, entry, "\"" + key + "\": \"" + value + "\""),
                           0600));
  };
  struct Case {
    std::string setting;
    std::string env;  // TESSARN_TREL_ICONS, empty: unset
    std::vector<std::string> flags;
    std::string want;
  };
  // --icons beats TESSARN_TREL_ICONS, which beats the stored setting; for example setting unicode,
  // variable ascii and flag unicode gives unicode.
  const std::vector<Case> icons = {
      {"unicode", "", {}, "unicode"},
      {"unicode", "ascii", {}, "ascii"},
      {"unicode", "ascii", {"--icons", "unicode"}, "unicode"},
      {"ascii", "", {}, "ascii"},
      {"ascii", "unicode", {}, "unicode"},
      {"ascii", "", {"--icons", "unicode"}, "unicode"},
      {"unicode", "unicode", {"--icons", "ascii"}, "ascii"},
  };
  for (const auto& c : icons) {
    setSetting("icons", c.setting);
    std::vector<std::string> args = {"-c", conf(), "version"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    std::map<std::string, std::string> env;
    if (!c.env.empty()) env["TESSARN_TREL_ICONS"] = c.env;
    auto r = trel(args, env);
    EXPECT_EQ(versionWord(r.out, "icons"), c.want) << c.setting << "/" << c.env << r.Describe();
  }

  // The stored colour is the default, and --no-color and never both give Ascii. A later --color
  // overrides an earlier --no-colour, and both spellings of each flag are accepted.
  const std::vector<Case> colours = {
      {"truecolor", "", {}, "TrueColor"},
      {"truecolor", "", {"--no-color"}, "Ascii"},
      {"truecolor", "", {"--no-colour", "--color", "256"}, "ANSI256"},
      {"256", "", {"--colour", "16"}, "ANSI"},
      {"never", "", {}, "Ascii"},
  };
  for (const auto& c : colours) {
    setSetting("color", c.setting);
    std::vector<std::string> args = {"-c", conf(), "version"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = trel(args);
    EXPECT_EQ(versionWord(r.out, "colour"), c.want) << c.setting << r.Describe();
  }
}

TEST_F(Startup, NoWordsWithoutATerminalRefusesAfterOpeningTheStore) {
  // With no command word the interface needs a terminal on standard input. It refuses with status
  // 1, but only after the store has been created.
  auto r = trel({"-c", conf()});
  EXPECT_EQ(r.status, 1) << r.Describe();
  EXPECT_EQ(r.err, "error: the interactive interface needs a terminal: standard input is not one\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(tmp_.Exists("conf/data.json"));
}

TEST_F(Startup, FrameFlagErrorsAndHelp) {
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string err;
  };
  // frame parses its own flags. Errors give status 2 with the message and help on stderr, and -h,
  // --help and -help give status 0 with the help on stderr, never stdout.
  const std::vector<Case> cases = {
      {{"--bogus"}, 2, "flag provided but not defined: -bogus\n" + kFrameHelp},
      {{"-h"}, 0, kFrameHelp},
      {{"--help"}, 0, kFrameHelp},
      {{"--icons", "ascii", "-help"}, 0, kFrameHelp},  // --icons is the global flag
      {{"--width", "wide"}, 2, "invalid value \"wide\" for flag -width: parse error\n" + kFrameHelp},
      {{"--height", "99999999999"}, 2,
       "invalid value \"99999999999\" for flag -height: value out of range\n" + kFrameHelp},
      {{"--screen"}, 2, "flag needs an argument: -screen\n" + kFrameHelp},
      {{"--demo=maybe"}, 2, "invalid boolean value \"maybe\" for -demo: parse error\n" + kFrameHelp},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-c", conf(), "frame"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    auto r = trel(args);
    EXPECT_EQ(r.status, c.status) << c.words.front() << r.Describe();
    EXPECT_EQ(r.err, c.err) << c.words.front();
    EXPECT_EQ(r.out, "") << c.words.front();
  }
}

// A reader that has gone away must not kill the program with SIGPIPE.
// Runs the binary with `fa` laid on its descriptors and default signal
// dispositions, to its end; the wait status, or -1 when it did not start.
int runWithDescriptors(posix_spawn_file_actions_t& fa, std::vector<std::string> args) {
  // Every signal is reset to its default in the child, so a SIGPIPE ignored by the test runner
  // cannot hide a crash. -1 covers both a failed spawn and a failed wait.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  args.insert(args.begin(), TREL_BINARY);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // argv[0] is the full binary path; posix_spawn, unlike posix_spawnp, does not search PATH.
  const int rc = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  int status = -1;
  if (rc == 0 && waitpid(pid, &status, 0) != pid) status = -1;
  return status;
}

TEST_F(Startup, ClosedOutputPipeIsNotFatal) {
  // The read end is closed before spawning, so the child's first write to stdout meets a pipe with
  // no reader. The test asks only that it not die by a signal.
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  close(p[0]);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const int status = runWithDescriptors(fa, {"-c", conf(), "help"});
  posix_spawn_file_actions_destroy(&fa);
  close(p[1]);
  ASSERT_NE(status, -1);
  EXPECT_FALSE(WIFSIGNALED(status)) << "signal " << WTERMSIG(status);
}

// A failure reported while standard error cannot be written (closed, full,
// its reader gone) still ends with the command's own status, never with a
// crash: `bogus 2>&-`, `… 2>/dev/full`, `… 2>&1 | head -1`.
TEST_F(Startup, FailureWithAnUnwritableErrorStreamEndsWithItsStatus) {
  // This run creates the store, so the failures below are the commands' own and not the
  // start-up's.
  ASSERT_EQ(trel({"-c", conf(), "version"}).status, 0);
  enum class Err { Closed, Full, BrokenPipe };
  struct Case {
    std::vector<std::string> words;
    int status;
  };
  // bogus is an unknown word (status 2). devices add lacking --host and exec on a device that does
  // not exist are command errors (status 1).
  const std::vector<Case> cases = {
      {{"bogus"}, 2}, {{"devices", "add", "--name", "a"}, 1}, {{"exec", "--device", "nosuch", "--cmd", "x"}, 1}};
  // Stdout goes to /dev/null while stderr is closed, /dev/full or a pipe with no reader. The
  // number in each failure message is the enum's index in that order.
  for (Err how : {Err::Closed, Err::Full, Err::BrokenPipe}) {
    for (const Case& c : cases) {
      int p[2];
      ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
      close(p[0]);
      posix_spawn_file_actions_t fa;
      posix_spawn_file_actions_init(&fa);
      posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
      if (how == Err::Closed) posix_spawn_file_actions_addclose(&fa, 2);
      if (how == Err::Full) posix_spawn_file_actions_addopen(&fa, 2, "/dev/full", O_WRONLY, 0);
      if (how == Err::BrokenPipe) posix_spawn_file_actions_adddup2(&fa, p[1], 2);
      std::vector<std::string> args = {"-c", conf()};
      args.insert(args.end(), c.words.begin(), c.words.end());
      const int status = runWithDescriptors(fa, args);
      posix_spawn_file_actions_destroy(&fa);
      close(p[1]);
      ASSERT_NE(status, -1);
      const std::string what = c.words.front() + " with error stream " + std::to_string(static_cast<int>(how));
      ASSERT_FALSE(WIFSIGNALED(status)) << what << ": signal " << WTERMSIG(status);
      EXPECT_EQ(WEXITSTATUS(status), c.status) << what;
    }
  }
}

}  // namespace
}  // namespace trel::testing
