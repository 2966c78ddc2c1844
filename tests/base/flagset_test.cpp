/*
 * Exercises FlagSet, which registers typed flags, parses words into the storage each registration
 * returns, and writes usage text. Help lists flags sorted by name, with the default shown unless
 * it is the zero value. Parse reports whether to go on, an exit status and any message, and leaves
 * the words after the flags in Args. Errors and help requests print into the string or stream
 * given to Parse, with error text followed by the full help. Visited tells which flags the words
 * set.
 */
#include "base/flagset.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace trel::base {
namespace {

// The flag set most tests parse with, and the values it fills.
struct ExecFlags {
  // Each registration returns a pointer into the set that starts at the given default; Parse
  // writes through it.
  FlagSet fs{"exec"};
  std::string* device = fs.String("device", "", "device name");
  std::string* host = fs.String("host", "", "host");
  int* port = fs.Int("port", 0, "port");
  int* timeout = fs.Int("timeout", 20, "time-out in seconds");
  bool* json = fs.Bool("json", false, "JSON output");
  bool* shell = fs.Bool("shell", true, "open a shell");
  // Repeating this flag appends each value instead of replacing the last one.
  std::vector<std::string>* cmd = fs.Strings("cmd", "command to run (repeatable)");
};

// A flag with a type word shows it after the name, with usage on the next line after four spaces
// and a tab. Bool flags show no type word, and a Strings flag shows value.
const char kExecHelp[] =
    "Usage of exec:\n"
    "  -cmd value\n"
    "    \tcommand to run (repeatable)\n"
    "  -device string\n"
    "    \tdevice name\n"
    "  -host string\n"
    "    \thost\n"
    "  -json\n"
    "    \tJSON output\n"
    "  -port int\n"
    "    \tport\n"
    "  -shell\n"
    "    \topen a shell (default true)\n"
    "  -timeout int\n"
    "    \ttime-out in seconds (default 20)\n";

TEST(FlagSet, HelpLayout) {
  ExecFlags f;
  EXPECT_EQ(f.fs.Help(), kExecHelp);
}

// A one-letter name with no type word keeps its usage on the same line after a tab. A backquoted
// word in usage becomes the type word and loses its quotes, and empty backquotes give no type
// word. Each usage line after a newline gets the same indent. String defaults are quoted with
// escapes, and false, 0 and empty defaults are left out.
TEST(FlagSet, HelpSpecialCases) {
  FlagSet fs("frame");
  (void)fs.String("screen", "dashboard", "screen to render");
  (void)fs.Bool("v", false, "verbose");
  (void)fs.Bool("q", true, "quiet");
  (void)fs.String("o", "", "output");
  (void)fs.String("file", "", "read `FILE` from disk");
  (void)fs.Bool("x", false, "name the `host`");
  (void)fs.Int("n", 0, "a count\nover two lines");
  (void)fs.String("b", "a\"b\n", "quoted default");
  (void)fs.Int("w", -3, "width");
  (void)fs.String("e", "", "``empty word");
  EXPECT_EQ(fs.Help(),
            "Usage of frame:\n"
            "  -b string\n"
            "    \tquoted default (default \"a\\\"b\\n\")\n"
            "  -e\tempty word\n"
            "  -file FILE\n"
            "    \tread FILE from disk\n"
            "  -n int\n"
            "    \ta count\n"
            "    \tover two lines\n"
            "  -o string\n"
            "    \toutput\n"
            "  -q\tquiet (default true)\n"
            "  -screen string\n"
            "    \tscreen to render (default \"dashboard\")\n"
            "  -v\tverbose\n"
            "  -w int\n"
            "    \twidth (default -3)\n"
            "  -x host\n"
            "    \tname the host\n");
}

TEST(FlagSet, ParsesValues) {
  struct Case {
    std::vector<std::string> words;
    std::string device;
    int timeout;
    bool json, shell;
    std::vector<std::string> cmd, args;
  };
  // Words are read as flags until the first non-flag, a lone dash or a double dash, which is
  // dropped. A value flag takes the next word whatever it looks like, a bool takes a value only
  // after '=', and a repeated scalar keeps its last value. Ints accept signs, underscores between
  // digits, and 0x, 0o, 0b or leading-zero octal prefixes, within the 32-bit range.
  const Case cases[] = {
      {{}, "", 20, false, true, {}, {}},
      {{"--device", "sw1", "--json", "rest", "--x"}, "sw1", 20, true, true, {}, {"rest", "--x"}},
      {{"-device=sw1", "-timeout", "5"}, "sw1", 5, false, true, {}, {}},
      {{"--device=a=b"}, "a=b", 20, false, true, {}, {}},
      {{"--device="}, "", 20, false, true, {}, {}},
      {{"--device", "--json"}, "--json", 20, false, true, {}, {}},
      {{"--device", "a", "--device", "b"}, "b", 20, false, true, {}, {}},
      {{"--json=false", "--shell=0"}, "", 20, false, false, {}, {}},
      {{"--json", "false"}, "", 20, true, true, {}, {"false"}},
      {{"--json=TRUE", "--shell=F"}, "", 20, true, false, {}, {}},
      {{"--json=t", "--json=True"}, "", 20, true, true, {}, {}},
      {{"--cmd", "uptime", "--cmd=id", "-cmd", ""}, "", 20, false, true, {"uptime", "id", ""}, {}},
      {{"--", "--json"}, "", 20, false, true, {}, {"--json"}},
      {{"--json", "--", "--", "x"}, "", 20, true, true, {}, {"--", "x"}},
      {{"-", "--json"}, "", 20, false, true, {}, {"-", "--json"}},
      {{"list", "--json"}, "", 20, false, true, {}, {"list", "--json"}},
      {{"--timeout", "0x10"}, "", 16, false, true, {}, {}},
      {{"--timeout", "010"}, "", 8, false, true, {}, {}},
      {{"--timeout", "0o17"}, "", 15, false, true, {}, {}},
      {{"--timeout", "0b101"}, "", 5, false, true, {}, {}},
      {{"--timeout", "1_000"}, "", 1000, false, true, {}, {}},
      {{"--timeout", "+7"}, "", 7, false, true, {}, {}},
      {{"--timeout", "-5"}, "", -5, false, true, {}, {}},
      {{"--timeout", "0"}, "", 0, false, true, {}, {}},
      {{"--timeout", "2147483647"}, "", 2147483647, false, true, {}, {}},
      {{"--timeout", "-2147483648"}, "", -2147483647 - 1, false, true, {}, {}},
  };
  for (const Case& c : cases) {
    ExecFlags f;
    std::string err;
    FlagSet::Outcome o = f.fs.Parse(c.words, err);
    const std::string label = c.words.empty() ? "(none)" : c.words[0];
    EXPECT_TRUE(o.proceed) << label << ": " << err;
    EXPECT_EQ(err, "") << label;
    EXPECT_EQ(*f.device, c.device) << label;
    EXPECT_EQ(*f.timeout, c.timeout) << label;
    EXPECT_EQ(*f.json, c.json) << label;
    EXPECT_EQ(*f.shell, c.shell) << label;
    EXPECT_EQ(*f.cmd, c.cmd) << label;
    EXPECT_EQ(f.fs.Args(), c.args) << label;
  }
}

TEST(FlagSet, Errors) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  // Flag names are case-sensitive. Text too long for 32 bits is reported as out of range even when
  // it also holds a bad character. Bool values such as yes or an empty value are refused.
  const Case cases[] = {
      {{"--bogus"}, "flag provided but not defined: -bogus"},
      {{"-bogus=1"}, "flag provided but not defined: -bogus"},
      {{"--json", "--Device", "x"}, "flag provided but not defined: -Device"},
      {{"--timeout"}, "flag needs an argument: -timeout"},
      {{"-device"}, "flag needs an argument: -device"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"--json=maybe"}, "invalid boolean value \"maybe\" for -json: parse error"},
      {{"--json="}, "invalid boolean value \"\" for -json: parse error"},
      {{"--json=yes"}, "invalid boolean value \"yes\" for -json: parse error"},
      {{"--timeout", "abc"}, "invalid value \"abc\" for flag -timeout: parse error"},
      {{"--timeout="}, "invalid value \"\" for flag -timeout: parse error"},
      {{"--timeout", "1.5"}, "invalid value \"1.5\" for flag -timeout: parse error"},
      {{"--timeout", "1_"}, "invalid value \"1_\" for flag -timeout: parse error"},
      {{"--timeout", "_1"}, "invalid value \"_1\" for flag -timeout: parse error"},
      {{"--timeout", "08"}, "invalid value \"08\" for flag -timeout: parse error"},
      {{"--timeout", "0x"}, "invalid value \"0x\" for flag -timeout: parse error"},
      {{"--timeout", "-"}, "invalid value \"-\" for flag -timeout: parse error"},
      {{"--timeout", " 5"}, "invalid value \" 5\" for flag -timeout: parse error"},
      {{"--timeout", "2147483648"}, "invalid value \"2147483648\" for flag -timeout: value out of range"},
      {{"--timeout", "-2147483649"}, "invalid value \"-2147483649\" for flag -timeout: value out of range"},
      {{"--timeout", "99999999999x"}, "invalid value \"99999999999x\" for flag -timeout: value out of range"},
      {{"--timeout", "0x100000000"}, "invalid value \"0x100000000\" for flag -timeout: value out of range"},
      {{"--timeout=a\"b\t"}, "invalid value \"a\\\"b\\t\" for flag -timeout: parse error"},
  };
  for (const Case& c : cases) {
    ExecFlags f;
    std::string err;
    FlagSet::Outcome o = f.fs.Parse(c.words, err);
    EXPECT_FALSE(o.proceed) << c.message;
    EXPECT_EQ(o.exit_status, 2) << c.message;
    // Every error ends with the whole help text and exit status 2.
    EXPECT_EQ(err, c.message + "\n" + kExecHelp);
  }
}

// Without a defined help flag, -h or -help in either dash form, even with a value, prints only the
// help, exits 0 and stops before any later bad flag.
TEST(FlagSet, HelpRequests) {
  const std::vector<std::vector<std::string>> cases = {
      {"-h"}, {"-help"}, {"--help"}, {"--h"}, {"-h=1"}, {"--json", "-h", "--bogus"},
  };
  for (const auto& words : cases) {
    ExecFlags f;
    std::string err;
    FlagSet::Outcome o = f.fs.Parse(words, err);
    EXPECT_FALSE(o.proceed) << words[0];
    EXPECT_EQ(o.exit_status, 0) << words[0];
    EXPECT_EQ(err, kExecHelp) << words[0];
  }
}

// Once help is defined, it parses like any other bool.
TEST(FlagSet, DefinedHelpFlagIsAFlag) {
  FlagSet fs("x");
  bool* help = fs.Bool("help", false, "show help");
  std::string err;
  FlagSet::Outcome o = fs.Parse({"--help"}, err);
  EXPECT_TRUE(o.proceed);
  EXPECT_TRUE(*help);
  EXPECT_EQ(err, "");
}

TEST(FlagSet, Visited) {
  ExecFlags f;
  std::string err;
  // Giving a flag its default value still marks it visited.
  ASSERT_TRUE(f.fs.Parse({"--timeout", "20", "--json=false"}, err).proceed);
  EXPECT_TRUE(f.fs.Visited("timeout"));
  EXPECT_TRUE(f.fs.Visited("json"));
  EXPECT_FALSE(f.fs.Visited("device"));
  EXPECT_FALSE(f.fs.Visited("nope"));
}

TEST(FlagSet, WritesToAStream) {
  ExecFlags f;
  // Parse into a FILE writes the same text the string form returns; the temporary file is read
  // back from its start.
  std::unique_ptr<FILE, int (*)(FILE*)> tmp(std::tmpfile(), &std::fclose);
  ASSERT_NE(tmp, nullptr);
  FlagSet::Outcome o = f.fs.Parse({"--bogus"}, tmp.get());
  EXPECT_EQ(o.exit_status, 2);
  std::rewind(tmp.get());
  std::string got;
  char buf[512];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, tmp.get())) > 0;) got.append(buf, n);
  EXPECT_EQ(got, std::string("flag provided but not defined: -bogus\n") + kExecHelp);
}

}  // namespace
}  // namespace trel::base
