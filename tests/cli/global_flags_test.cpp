/*
 * Checks how the global flags -c/--config, --color/--colour, --no-color/--no-colour and --icons
 * are taken out of the argument words wherever they stand, and how a value flag with no word after
 * it fails. It also checks that every command word and alias resolves through FindCommand while
 * near-misses resolve to nothing. splitGlobalFlags returns the remaining words plus three values,
 * each empty when its flag was not given.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "cli/startup.hpp"

namespace trel::cli {
namespace {

// Each case holds the input words, the words splitGlobalFlags should leave, and the config
// directory, colour and icon values it should take, with empty meaning not given.
struct SplitCase {
  std::string name;
  Words in;
  Words rest;
  std::string dir, color, icons;
};

TEST(SplitGlobalFlags, TakesFlagsOutWhereverTheyStand) {
  // A value flag always takes the next word, even one starting with a dash or naming a command,
  // and the last flag of a kind wins. --no-color sets the colour to never, so its order against
  // --color decides the result. Only the exact spellings count: the = form, single-dash long names
  // and other letter case are left in place. -- does not stop the scan, and an empty value reads
  // the same as none.
  const std::vector<SplitCase> cases = {
      {"none", {}, {}, "", "", ""},
      {"plain words", {"devices", "list", "--json"}, {"devices", "list", "--json"}, "", "", ""},
      {"config before", {"-c", "/tmp/x", "version"}, {"version"}, "/tmp/x", "", ""},
      {"config after", {"devices", "-c", "/tmp/x"}, {"devices"}, "/tmp/x", "", ""},
      {"long config among sub-command flags",
       {"exec", "--device", "sw1", "--config", "/d", "--cmd", "show"},
       {"exec", "--device", "sw1", "--cmd", "show"}, "/d", "", ""},
      {"value beginning with a dash", {"--icons", "-c", "version"}, {"version"}, "", "", "-c"},
      {"value that is a command word", {"-c", "version"}, {}, "version", "", ""},
      {"later config wins", {"-c", "a", "--config", "b"}, {}, "b", "", ""},
      {"colour spellings", {"--colour", "256", "x"}, {"x"}, "", "256", ""},
      {"color then no-color", {"--color", "always", "--no-color"}, {}, "", "never", ""},
      {"no-color then color", {"--no-color", "--color", "256"}, {}, "", "256", ""},
      {"no-colour spelling", {"frame", "--no-colour"}, {"frame"}, "", "never", ""},
      {"icons", {"frame", "--icons", "ascii", "--screen", "tools"}, {"frame", "--screen", "tools"}, "", "", "ascii"},
      {"equals form is not global", {"--config=/tmp/x", "version"}, {"--config=/tmp/x", "version"}, "", "", ""},
      {"single-dash long and case differ", {"-config", "d", "--Icons", "a", "-icons", "b"},
       {"-config", "d", "--Icons", "a", "-icons", "b"}, "", "", ""},
      {"timeout is not global", {"exec", "--timeout", "5"}, {"exec", "--timeout", "5"}, "", "", ""},
      {"after double dash too", {"exec", "--", "-c", "d"}, {"exec", "--"}, "d", "", ""},
      {"empty value", {"-c", "", "version"}, {"version"}, "", "", ""},
  };
  for (const auto& c : cases) {
    auto got = splitGlobalFlags(c.in);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().text();
    EXPECT_EQ(got->Rest, c.rest) << c.name;
    EXPECT_EQ(got->ConfigDir, c.dir) << c.name;
    EXPECT_EQ(got->Color, c.color) << c.name;
    EXPECT_EQ(got->Icons, c.icons) << c.name;
  }
}

TEST(SplitGlobalFlags, ValueFlagAsLastWordNeedsAValue) {
  // The error names the flag as it was spelled in the words.
  const std::vector<std::pair<Words, std::string>> cases = {
      {{"--icons"}, "--icons needs a value"},
      {{"-c"}, "-c needs a value"},
      {{"version", "--config"}, "--config needs a value"},
      {{"--color"}, "--color needs a value"},
      {{"status", "--colour"}, "--colour needs a value"},
      // The value of -c is "--icons", so it is the final --icons that lacks one.
      {{"-c", "--icons", "--icons"}, "--icons needs a value"},
  };
  for (const auto& [in, want] : cases) {
    auto got = splitGlobalFlags(in);
    ASSERT_FALSE(got.ok()) << want;
    EXPECT_EQ(got.error().text(), want);
  }
}

TEST(CommandTable, EveryWordReachesItsCommand) {
  const std::vector<std::pair<std::vector<std::string>, CommandFn>> table = {
      {{"devices", "device"}, CmdDevices},
      {{"template", "templates"}, CmdTemplate},
      {{"history", "log"}, CmdHistory},
      {{"exec", "run"}, CmdExec},
      {{"test"}, CmdTest},
      {{"status", "monitor", "sysinfo"}, CmdStatus},
      {{"power"}, CmdPower},
      {{"services", "service"}, CmdServices},
      {{"tools", "tool"}, CmdTools},
      {{"net", "network", "wifi", "wi-fi"}, CmdNet},
      {{"doctor", "check", "diag"}, CmdDoctor},
      {{"frame"}, CmdFrame},
      {{"bench", "perf"}, CmdBench},
      {{"selftest", "self-test"}, CmdSelfTest},
      {{"version", "-v", "--version"}, CmdVersion},
      {{"help", "-h", "--help"}, CmdHelp},
  };
  size_t words = 0;
  for (const auto& [names, fn] : table) {
    for (const auto& w : names) {
      EXPECT_EQ(FindCommand(w), fn) << w;
      ++words;
    }
  }
  // Pins this table at 35 words, so a word dropped from it while editing fails here instead of
  // going unchecked.
  EXPECT_EQ(words, 35U);
  // Lookup is exact: a different letter case, extra or missing dashes, a trailing space or the =
  // form of a global flag all find nothing.
  for (const char* w : {"", "Version", "HELP", "Devices", "--devices", "-version", "help ", "wifi-", "selfTest",
                        "--config=/tmp/x", "-V"}) {
    EXPECT_EQ(FindCommand(w), nullptr) << w;
  }
}

}  // namespace
}  // namespace trel::cli
