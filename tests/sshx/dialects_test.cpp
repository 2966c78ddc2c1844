// The prompt, pager, question and erase rules against the ways real devices
// write them: a table of platforms, each with its prompts per mode, its
// pager text and the bytes that erase it, driven over the in-memory
// transport through the real session and the real command sequence.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "sshx/lines.hpp"
#include "sshx/prompt.hpp"
#include "sshx/sequence.hpp"
#include "sshx/shell.hpp"
#include "sshx/shell_exec.hpp"
#include "support/mem_transport.hpp"

namespace trel::sshx {
namespace {

using namespace std::chrono_literals;
using trel::testing::MemState;
using trel::testing::MemTransport;

struct Platform {
  std::string name;
  std::string prompt;                  // the prompt the device greets with
  std::vector<std::string> modes;      // the same host's prompts in other modes
  std::string pager;                   // the pager text left waiting
  std::string erase;                   // what the device sends after the answer
};

const std::vector<Platform>& platforms() {
  static const std::string bs10 = std::string(10, '\b') + std::string(10, ' ') + std::string(10, '\b');
  static const std::string crBlanks = "\r" + std::string(40, ' ') + "\r";
  static const std::string left16 = "\x1b[16D" + std::string(16, ' ') + "\x1b[16D";
  static const std::vector<Platform> all = {
      {"ios", "R1#", {"R1>", "R1(config)#", "R1(config-if)#"}, " --More-- ", bs10},
      {"nxos", "switch# ", {"switch(config)# ", "switch(config-if)# "}, "--More--", crBlanks},
      {"asa", "ciscoasa# ", {"ciscoasa> ", "ciscoasa(config)# "}, "<--- More --->", bs10},
      {"junos", "user@mx1> ", {"user@mx1# "}, "---(more 26%)---", crBlanks},
      {"eos", "sw1>", {"sw1#", "sw1(config-if-Et1)#"}, " --More-- ", bs10},
      {"procurve", "HP-2920-24G# ", {"HP-2920-24G(config)# ", "HP-2920-24G(vlan-10)# "},
       "-- MORE --, next page: Space, next line: Enter, quit: Control-C", crBlanks},
      {"comware", "<HPE-5130-EI>", {"[HPE-5130-EI]", "[HPE-5130-EI-GigabitEthernet1/0/1]"}, "  ---- More ----",
       left16},
      {"vrp", "<HUAWEI>", {"[~HUAWEI]", "[*HUAWEI]", "[~HUAWEI-GigabitEthernet0/0/1]"}, "  ---- More ----", left16},
      {"routeros", "[admin@MikroTik] > ", {"[admin@MikroTik] /interface> "}, "-- [Q quit|D dump|down]",
       crBlanks},
      {"fortios", "FGT60E # ", {"FGT60E (global) # ", "FGT60E (port1) # "}, "--More-- ", crBlanks},
      {"panos", "admin@PA-220> ", {"admin@PA-220# "}, "lines 1-49 ", crBlanks},
      {"exos", "X440G2-48t-10G4.1 # ", {"* X440G2-48t-10G4.2 # "}, "Press <SPACE> to continue or <Q> to quit:",
       crBlanks},
      {"powerconnect", "console>", {"console#", "console(config-if-Gi1/0/1)#"},
       "More: <space>,  Quit: q or CTRL+Z, One line: <return> ", crBlanks},
      {"edgeswitch", "(UBNT EdgeSwitch) >", {"(UBNT EdgeSwitch) #", "(UBNT EdgeSwitch) (Config)#"},
       "--More-- or (q)uit", bs10},
      {"sros", "A:node1# ", {"*A:node1>config>router# "}, "Press any key to continue (Q to quit)", crBlanks},
      {"ers", "ERS-4850GTS-PWR+>", {"ERS-4850GTS-PWR+#", "ERS-4850GTS-PWR+(config-if)#"},
       "----More (q=Quit, space/return=Continue)----", bs10},
      {"fastiron", "ICX7150-24 Router>", {"ICX7150-24 Router#", "ICX7150-24 Router(config-if-e1000-1/1/1)#"},
       "--More--, next page: Space, next line: Return key, quit: Control-c", crBlanks},
      {"raspbian", "pi@raspberrypi:~ $ ", {"pi@raspberrypi:/tmp $ ", "root@raspberrypi:/home/pi# "}, "--More--",
       crBlanks},
  };
  return all;
}

// Partial last lines that hold a prompt character but are no device's
// prompt once its own is known, and complete lines every rule must leave.
const std::vector<std::string>& hardLines() {
  static const std::vector<std::string> lines = {
      "CPU utilization for five seconds: 5%/0%; one minute: 4%; five minutes: 5%",
      "cpu-load: 1%",
      "... 3%",
      "<none>",
      "[####] 100%",
      "PFS (Y/N): N",
      "Other-Host#",
  };
  return lines;
}

TEST(PromptWatch, TheDevicesOwnPromptInEveryModeAndNothingElse) {
  for (const Platform& p : platforms()) {
    SCOPED_TRACE(p.name);
    PromptWatch w;
    EXPECT_TRUE(w.Is(p.prompt, false)) << "any prompt's shape before one is known";
    w.Learn(p.prompt);
    EXPECT_TRUE(w.Is(p.prompt, false));
    for (const std::string& m : p.modes) {
      EXPECT_TRUE(w.Is(m, false)) << m;
      EXPECT_FALSE(w.Is(m, true)) << m << ": a complete line is never the prompt";
    }
    for (const std::string& h : hardLines()) {
      EXPECT_FALSE(w.Is(h, true)) << h;
      EXPECT_FALSE(w.Is(h, false)) << h;
    }
    EXPECT_FALSE(w.Is(p.prompt + "show clock 5%", false)) << "the prompt and more is no prompt";
  }
}

// A user@host prompt whose host is renamed on the way (hostname new) is
// still the prompt, the user and place the same, and the new name holds in
// any place from then on; another user's, another place's with the new
// name, and a bare name of another host are not.
TEST(PromptWatch, AUserAtHostPromptFollowsItsRenamedHost) {
  struct Step {
    std::string line;
    bool prompt;
  };
  const std::vector<std::pair<std::string, std::vector<Step>>> cases = {
      {"root@old:~# ",
       {{"admin@new:~# ", false}, {"root@new:/etc# ", false}, {"root@new:~# ", true}, {"root@new:/etc# ", true},
        {"root@old:/etc# ", true}, {"Other-Host#", false}}},
      {"pi@raspberrypi:~ $ ", {{"pi@pi4:~ $ ", true}, {"pi@pi4:/tmp $ ", true}}},
      {"R1#", {{"R2#", false}, {"R2(config)#", false}}},
  };
  for (const auto& [first, steps] : cases) {
    SCOPED_TRACE(first);
    PromptWatch w;
    w.Learn(first);
    for (const Step& st : steps) {
      EXPECT_EQ(w.Is(st.line, false), st.prompt) << st.line;
      if (st.prompt) w.Learn(st.line);
    }
  }
}

TEST(PromptWatch, ADevicePatternIsTheOnlyTest) {
  PromptWatch w(R"(^\[~?HUAWEI[^\]]*\]$)");
  EXPECT_TRUE(w.Is("[~HUAWEI-GigabitEthernet0/0/1]", false));
  EXPECT_TRUE(w.Is("[~HUAWEI]", true)) << "the user's pattern decides alone";
  EXPECT_FALSE(w.Is("<HUAWEI>", false)) << "the built-in shapes no longer add to it";
  EXPECT_FALSE(w.Is("sw1#", false));
  // A pattern that does not compile leaves the shapes.
  PromptWatch bad("([");
  EXPECT_TRUE(bad.Is("sw1#", false));
  EXPECT_FALSE(bad.Is("sw1#", true));
}

// Every way the bytes after an answered pager can fall into reads gives the
// device's text exactly: no blanks, no blank line, no extra line.
TEST(LineAssembler, ErasedPagerTextLeavesNothingHoweverTheBytesAreSplit) {
  using TP = LineAssembler::TimePoint;
  for (const Platform& p : platforms()) {
    const std::string after = p.erase + "line 25\r\nline 26\r\n";
    for (size_t cut = 0; cut <= after.size(); ++cut) {
      SCOPED_TRACE(p.name + " split at " + std::to_string(cut));
      TP now{std::chrono::hours(1)};
      LineAssembler a(now);
      std::vector<Line> out;
      const base::Time at = base::Now();
      a.Chunk("line 24\r\n" + p.pager, at, out);
      for (int tick = 0; tick < 3; ++tick) {
        now += kAssembleTick;
        a.Advance(now, out);
      }
      ASSERT_FALSE(out.empty());
      EXPECT_FALSE(out.back().Complete) << "the pager is left waiting";
      a.Chunk(after.substr(0, cut), at, out);
      a.Chunk(after.substr(cut), at, out);
      for (int tick = 0; tick < 3; ++tick) {
        now += kAssembleTick;
        a.Advance(now, out);
      }
      std::vector<std::string> raw;
      for (const Line& l : out) raw.push_back(l.Raw);
      EXPECT_EQ(raw, (std::vector<std::string>{"line 24", p.pager, "line 25", "line 26"}));
    }
  }
}

// A pager the device took a key for before it was read (a key typed
// ahead) is ended by the carriage return of its erase: it is taken back
// all the same, wherever the reads part.
TEST(LineAssembler, PagerTextErasedBeforeItWasHandedOutLeavesNothing) {
  for (const std::string& erase : {std::string("\r\x1b[K"), "\r" + std::string(20, ' ') + "\r"}) {
    const std::string bytes = "line 24\r\n-- MORE --, next page: Space" + erase + "line 25\r\nline 26\r\n";
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
      SCOPED_TRACE("split at " + std::to_string(cut));
      LineAssembler a(LineAssembler::TimePoint{});
      std::vector<Line> out;
      a.Chunk(bytes.substr(0, cut), base::Now(), out);
      a.Chunk(bytes.substr(cut), base::Now(), out);
      a.Advance(LineAssembler::TimePoint{} + kAssembleTick, out);
      std::vector<std::string> raw;
      for (const Line& l : out) raw.push_back(l.Raw);
      EXPECT_EQ(raw, (std::vector<std::string>{"line 24", "line 25", "line 26"}));
    }
  }
}

TEST(LineAssembler, BlanksEndedByALineBreakAreStillALine) {
  LineAssembler a(LineAssembler::TimePoint{});
  std::vector<Line> out;
  a.Chunk("a\r\n   \r\nb\r\n", base::Now(), out);
  a.Advance(LineAssembler::TimePoint{} + kAssembleTick, out);
  std::vector<std::string> raw;
  for (const Line& l : out) raw.push_back(l.Raw);
  EXPECT_EQ(raw, (std::vector<std::string>{"a", "   ", "b"}));
}

// A scripted device over the in-memory transport: each step waits until
// the session has written `sent` more bytes, then feeds `reply`.
struct Step {
  std::string sent;
  std::string reply;
  std::chrono::milliseconds pause{0};  // before the reply
};

class Device {
 public:
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  explicit Device(std::vector<Step> steps, config::Device dev = {}) : dev_(std::move(dev)) {
    if (dev_.Protocol.empty()) dev_.Protocol = "telnet";
    if (dev_.Type.empty()) dev_.Type = "network";
    runner_ = std::jthread([this, steps = std::move(steps)](std::stop_token st) {
      std::string want;
      for (const Step& s : steps) {
        want += s.sent;
        while (!mem_->WaitWritten(want, 50ms)) {
          if (st.stop_requested()) return;
        }
        if (s.pause > 0ms) std::this_thread::sleep_for(s.pause);
        mem_->Feed(s.reply);
      }
      done_ = true;
    });
  }
  ~Device() { runner_.request_stop(); }
  DeviceLinks links() {
    DeviceLinks l;
    l.open = [this](const config::Device& d, const Options&, std::stop_token) -> base::Result<std::unique_ptr<Session>> {
      return std::unique_ptr<Session>(openShell(d, std::make_unique<MemTransport>(mem_), "\r\n"));
    };
    return l;
  }
  const config::Device& dev() const { return dev_; }
  std::string written() { return mem_->Written(); }
  bool done() const { return done_; }

 private:
  config::Device dev_;
  std::shared_ptr<MemState> mem_ = std::make_shared<MemState>();
  std::atomic<bool> done_{false};
  std::jthread runner_;
};

// Three pages holding the hard lines, the pager answered twice.
std::vector<Step> pagedCommand(const Platform& p, const std::string& cmd, std::string& want) {
  std::vector<std::string> pages[3];
  for (int i = 0; i < 30; ++i) {
    const std::string l = i % 4 == 1 ? hardLines()[static_cast<size_t>(i / 4) % hardLines().size()]
                                     : cmd + " line " + std::to_string(i);
    pages[i / 10].push_back(l);
    want += l + "\n";
  }
  want += p.prompt;
  auto join = [](const std::vector<std::string>& ls) {
    std::string s;
    for (const auto& l : ls) s += l + "\r\n";
    return s;
  };
  return {
      {cmd + "\r\n", cmd + "\r\n" + join(pages[0]) + p.pager},
      {" ", p.erase + join(pages[1]) + p.pager},
      {" ", p.erase + join(pages[2]) + p.prompt},
  };
}

TEST(DeviceDialects, SequencesOfPagedOutputsStayInStepOnEveryPlatform) {
  for (const Platform& p : platforms()) {
    SCOPED_TRACE(p.name);
    std::vector<Step> steps = {{"", "Welcome\r\n" + p.prompt}};
    std::vector<std::string> cmds, wants;
    for (int round = 0; round < 2; ++round) {
      for (const std::string cmd : {"show a", "show b"}) {
        std::string want;
        for (Step& s : pagedCommand(p, cmd, want)) steps.push_back(std::move(s));
        cmds.push_back(cmd);
        wants.push_back(want);
      }
    }
    Device d(std::move(steps));
    SequenceReturn r = RunSequence(d.dev(), cmds, 20s, d.links());
    EXPECT_FALSE(r.Err) << r.Err->text();
    ASSERT_EQ(r.Results.size(), cmds.size());
    for (size_t i = 0; i < cmds.size(); ++i) {
      EXPECT_EQ(r.Results[i].Status, "ok") << i;
      EXPECT_EQ(r.Results[i].Output, wants[i]) << i;
    }
    EXPECT_EQ(d.written().find('y'), std::string::npos) << "\"PFS (Y/N): N\" is output, not a question";
  }
}

// The prompt of a mode change ends the command; a prompt before the echo
// (the extra enter after a one-key answer) ends nothing and is nobody's
// output.
TEST(DeviceDialects, OneKeyQuestionsModeChangesAndStrayPrompts) {
  const std::string prompt = "FGT60E # ";
  Device d({
      {"", prompt},
      {"config global\r\n", "config global\r\nFGT60E (global) # "},
      {"execute reboot\r\n", "execute reboot\r\nThis operation will reboot the system !\r\nDo you want to continue? (y/n)"},
      {"y\n", "y\r\nDone.\r\nFGT60E (global) # "},
      // The extra enter's prompt comes late, after the next command was
      // sent; then that command's echo, output and prompt.
      {"show system status\r\n", "\r\nFGT60E (global) # "},
      {"", "show system status\r\nVersion: FortiGate-60E v6.4.9\r\nFGT60E (global) # ", 300ms},
  });
  SequenceReturn r = RunSequence(d.dev(), {"config global", "execute reboot", "show system status"}, 10s, d.links());
  EXPECT_FALSE(r.Err);
  ASSERT_EQ(r.Results.size(), 3u);
  EXPECT_EQ(r.Results[0].Output, "FGT60E (global) # ");
  EXPECT_EQ(r.Results[1].Output, "This operation will reboot the system !\nDo you want to continue? (y/n)\ny\nDone.\n"
                                 "FGT60E (global) # ");
  EXPECT_EQ(r.Results[2].Output, "Version: FortiGate-60E v6.4.9\nFGT60E (global) # ");
  for (const auto& x : r.Results) EXPECT_EQ(x.Status, "ok");
}

// A question the table does not answer ends its command as an error with
// the question as its output, and nothing more is typed into it.
TEST(DeviceDialects, UnansweredQuestionsStopTheList) {
  const std::vector<std::pair<std::string, std::string>> questions = {
      {"ios", "Save? [yes/no]: "},
      {"ios", "Delete filename [show version]?"},
      {"junos", "Delete everything under this level? [yes,no] (no) "},
      {"vrp", "Please input the file name(*.cfg, *.zip)[vrpcfg.zip]:"},
      {"procurve", "Do you want to save current configuration [y/n/^C]?"},
      {"panos", "Do you want to continue? (y or n) "},
      // A question holding a pager's words is no pager: no space cancels it.
      {"powerconnect", "Overwrite file [startup-config] ?[Yes/press any key for no]...."},
  };
  for (const auto& [name, q] : questions) {
    SCOPED_TRACE(name + ": " + q);
    Device d(std::vector<Step>{{"", "dev#"}, {"ask\r\n", "ask\r\n" + q}});
    SequenceReturn r = RunSequence(d.dev(), {"ask", "show version"}, 10s, d.links());
    ASSERT_EQ(r.Results.size(), 1u);
    EXPECT_EQ(r.Results[0].Status, "error");
    EXPECT_EQ(r.Results[0].Output, "unanswered question: " + std::string(base::TrimSpace(q)));
    ASSERT_TRUE(r.Err);
    EXPECT_EQ(r.Err->text(), "the remaining commands were not sent: " + r.Results[0].Output);
    EXPECT_EQ(d.written(), "ask\r\n") << "nothing is typed into the question";
  }
}

// Known prompt: slow replies do not end the command, only its prompt does;
// a greeting's pager is answered before the first command is sent.
TEST(DeviceDialects, SlowCommandsWaitForTheKnownPromptAndGreetingsArePaged) {
  Device d({
      {"", "Press any key to continue"},
      {" ", "\r                         \rHP-2920-24G# "},
      {"ping 10.0.0.9\r\n", "ping 10.0.0.9\r\nSending 5, 100-byte ICMP Echos to 10.0.0.9, timeout is 2 seconds:\r\n!.."},
      {"", "..\r\nSuccess rate is 20 percent (1/5)\r\nHP-2920-24G# ", 2000ms},
  });
  SequenceReturn r = RunSequence(d.dev(), {"ping 10.0.0.9"}, 20s, d.links());
  EXPECT_FALSE(r.Err);
  ASSERT_EQ(r.Results.size(), 1u);
  EXPECT_EQ(r.Results[0].Status, "ok");
  EXPECT_EQ(r.Results[0].Output, "Sending 5, 100-byte ICMP Echos to 10.0.0.9, timeout is 2 seconds:\n!....\n"
                                 "Success rate is 20 percent (1/5)\nHP-2920-24G# ");
}

TEST(ShellErrors, OtherMakersMarkersAsTheyWriteThem) {
  struct Case {
    std::string output;
    std::string want;
  };
  const Case cases[] = {
      {"          ^\n% Invalid command at '^' marker.\nswitch#", "% Invalid command at '^' marker."},
      {"                 ^\nunknown command.\nuser@mx1> ", "unknown command."},
      {"Invalid input: shwo\nHP-2920-24G# ", "Invalid input: shwo"},
      {"bad command name shwo (line 1 column 1)\n[admin@MikroTik] > ", "bad command name shwo (line 1 column 1)"},
      {"Error: Bad command.\nA:node1# ", "Error: Bad command."},
      {"Invalid syntax.\nadmin@PA-220> ", "Invalid syntax."},
      {"Command fail. Return code -61\nFGT60E # ", "Command fail. Return code -61"},
      {"Invalid input -> shwo version\nType ? for a list\nICX7150-24 Router#", "Invalid input -> shwo version"},
      // The same words inside ordinary output are no error.
      {"Last event: unknown command. ignored\nsw1#", ""},
      {"  Invalid input: 0 packets\nsw1#", ""},
      {"description bad command name list\nsw1#", ""},
      {"The server said Invalid syntax. twice\nsw1#", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(ShellError(c.output), c.want);
  }
}

TEST(ShellHelpers, PagerMarkersOfOtherMakersAndQuestionsThatAreNone) {
  auto mem = std::make_shared<MemState>();
  config::Device dev;
  dev.Protocol = "telnet";
  auto s = openShell(dev, std::make_unique<MemTransport>(mem), "\r\n");
  for (const Platform& p : platforms()) EXPECT_TRUE(HandlePager(*s, p.pager)) << p.pager;
  for (const char* none : {"Overwrite file [startup-config] ?[Yes/press any key for no]", "lines of text",
                           "lines 1 to 4", "more than one"}) {
    EXPECT_FALSE(HandlePager(*s, none)) << none;
  }
  EXPECT_EQ(mem->Written(), std::string(platforms().size(), ' '));
}

}  // namespace
}  // namespace trel::sshx
