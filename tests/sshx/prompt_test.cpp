#include "sshx/prompt.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace trel::sshx {
namespace {

TEST(IsPrompt, BuiltinPatterns) {
  struct Case {
    std::string line;
    bool prompt;
  };
  const std::vector<Case> cases = {
      // Cisco IOS and NX-OS
      {"sw1#", true},
      {"router>", true},
      {"R1(config-if)#", true},
      {"core-sw01.lab(config)# ", true},
      // Juniper: the prompt line, not the "[edit]" banner above it
      {"user@mx1>", true},
      {"user@mx1# ", true},
      {"[edit]", false},
      {"[edit interfaces ge-0/0/0]", false},
      // MikroTik
      {"[admin@MikroTik] >", true},
      {"[admin@MikroTik] /interface> ", true},
      // HP / Aruba
      {"HP-2920-24G#", true},
      {"ProCurve Switch 2824(config)# ", true},
      {"(Aruba7010) #", true},
      // Huawei: user view ends in ">" after a word; system views in "]" do not
      {"<HUAWEI>", true},
      {"[~HUAWEI]", false},
      {"[HUAWEI-GigabitEthernet0/0/1]", false},
      // Linux shells
      {"pi@raspberrypi:~ $", true},
      {"pi@raspberrypi:~ $ ", true},
      {"root@host:/# ", true},
      {"user@web01:/var/log$", true},
      {"bash-5.2$", true},
      {"sw1#\r", true},  // one trailing white-space character after the mark
      {"sw1#\t\t  ", true},
      {"sw1#\n", true},
      {"sw1#\f", true},
      {"sw1#\v", false},  // not white space to the pattern
      {"#", false},
      {"\r", false},
      // A long line still counts when it ends in a word and the mark.
      {"this is a long line of output that goes past sixty-four characters and ends in host#", true},
      // Not prompts
      {"", false},
      {"   \t", false},
      {"Password:", false},
      {"Username: ", false},
      {"login:", false},
      {"--More--", false},
      {"Proceed with reload? [confirm]", false},
      {"user@host:~$ ls -l", false},
      {"  5 minute input rate 1000 bits/sec, 2 packets/sec, 0 %", false},
      {"load=5 %", false},
      {"Building configuration...\r\n", false},
      {"sw1#\r\n", false},  // at most one white-space character
      // Output that matches the shapes above is taken for a prompt: a word
      // ending in a mark is all the built-in patterns can see.
      {"Disk usage: 91%", true},
      {"CPU utilization for five seconds: 5%/0%; one minute: 3%", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPrompt(c.line, ""), c.prompt) << '"' << c.line << '"';
  }
}

TEST(IsPrompt, LengthLimit) {
  const std::string at120 = std::string(119, 'a') + "#";
  const std::string at121 = std::string(120, 'a') + "#";
  EXPECT_TRUE(IsPrompt(at120, ""));
  EXPECT_FALSE(IsPrompt(at121, ""));
  // Trailing blanks do not count towards the limit.
  EXPECT_TRUE(IsPrompt(at120 + "      ", ""));
  EXPECT_FALSE(IsPrompt(at121, "#$"));
}

TEST(IsPrompt, DevicePattern) {
  struct Case {
    std::string line;
    std::string pattern;
    bool prompt;
  };
  const std::vector<Case> cases = {
      {"[~HUAWEI]", R"(^\[~?[A-Za-z0-9_-]+\]$)", true},
      {"[HUAWEI-vlan10]", R"(^\[~?[A-Za-z0-9_-]+\]$)", true},
      {"Proceed? [confirm]", "confirm", true},  // matches anywhere in the line
      // A pattern that does not match leaves the built-in patterns.
      {"sw1#", "^nomatch$", true},
      {"Password:", "^nomatch$", false},
      // A pattern that does not compile is ignored.
      {"sw1#", "([", true},
      {"[~HUAWEI]", "([", false},
      {"[~HUAWEI]", "(?P<x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPrompt(c.line, c.pattern), c.prompt) << c.line << " / " << c.pattern;
    // Asked again, the cached form answers the same.
    EXPECT_EQ(IsPrompt(c.line, c.pattern), c.prompt) << c.line << " / " << c.pattern;
  }
}

TEST(IsPrompt, PatternsFromManyThreads) {
  std::vector<std::jthread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 400; ++i) {
        const std::string pat = "^dev" + std::to_string((i + t) % 40) + ">$";
        const std::string hit = "dev" + std::to_string((i + t) % 40) + ">";
        if (!IsPrompt("[" + hit + "]", "\\[" + pat.substr(1, pat.size() - 2) + "\\]")) ++wrong[t];
        if (IsPrompt("Password:", pat)) ++wrong[t];
      }
    });
  }
  threads.clear();
  for (int w : wrong) EXPECT_EQ(w, 0);
}

}  // namespace
}  // namespace trel::sshx
