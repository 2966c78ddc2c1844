/*
 * Tests how the colour mode is chosen from a user's word, the terminal environment and the profile
 * already held, using hand-built TermEnv values so no real terminal is needed. ChooseColorMode
 * returns the resulting name and, when it overrode or capped the request, a reason. Console
 * detection, terminal descriptions and profile detection from TERM and COLORTERM are checked on
 * their own. The last test drives the process-wide state through SetColorMode, with a fixture that
 * restores NO_COLOR afterwards.
 */
#include "style/colormode.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "style/profile.hpp"

namespace trel::style {
namespace {

// A terminal session: stdout and stderr are terminals on a pseudo-terminal.
TermEnv pts(std::string term) {
  TermEnv env;
  env.Term = std::move(term);
  env.StdinTTY = env.StdoutTTY = env.StderrTTY = true;
  // Both links name the same pseudo-terminal, so no console cap applies.
  env.Fd1Link = env.Fd0Link = "/dev/pts/3";
  return env;
}

// None of the TTY flags are set: output goes to a pipe and stdin reads /dev/null.
TermEnv piped(std::string term) {
  TermEnv env;
  env.Term = std::move(term);
  env.Fd1Link = "pipe:[4711]";
  env.Fd0Link = "/dev/null";
  return env;
}

// A terminal session whose stdout and stdin links both name dev, as on a local console or serial
// line.
TermEnv onDevice(std::string dev, std::string term) {
  TermEnv env = pts(std::move(term));
  env.Fd1Link = env.Fd0Link = std::move(dev);
  return env;
}

TEST(ChooseColorMode, Words) {
  struct Case {
    std::string name;
    std::string word;
    TermEnv env;
    Profile held;
    std::string result;
    std::string reason;
  };
  TermEnv noColor = pts("xterm-256color");
  noColor.NoColor = "1";
  TermEnv stderrOnly = piped("xterm");
  stderrOnly.StderrTTY = true;
  TermEnv stdinConsole = piped("linux");
  stdinConsole.Fd0Link = "/dev/tty2";
  const std::string ttyCap = "capped to 16 colours: a Linux console only has 16 (/dev/tty1)";
  // NO_COLOR turns only the exact word "auto" into "never". "auto" keeps the held profile, except
  // that a held Ascii gives ANSI256. TERM linux or vt220, or a Linux console on stdout or stdin,
  // caps an explicit request to 16 colours and gives a reason, while auto on such a terminal gets
  // 16 silently. Piped output under auto is Ascii, but an explicit word still gives colour.
  const std::vector<Case> cases = {
      {"NO_COLOR with auto", "auto", noColor, Profile::kTrueColor, "never", "NO_COLOR is set"},
      {"NO_COLOR only for the exact word", "Auto", noColor, Profile::kTrueColor, "TrueColor", ""},
      {"NO_COLOR ignored for always", "always", noColor, Profile::kTrueColor, "ANSI256", ""},
      {"16", "16", pts("xterm"), Profile::kTrueColor, "ANSI", ""},
      {"ansi", "ANSI", pts("xterm"), Profile::kTrueColor, "ANSI", ""},
      {"on", "on", pts("xterm"), Profile::kANSI, "ANSI256", ""},
      {"256", "256", pts("xterm"), Profile::kANSI, "ANSI256", ""},
      {"off", "off", pts("xterm"), Profile::kANSI, "Ascii", ""},
      {"none", "none", pts("xterm"), Profile::kANSI, "Ascii", ""},
      {"never", "NEVER", pts("xterm"), Profile::kANSI, "Ascii", ""},
      {"24bit", "24bit", pts("xterm"), Profile::kANSI, "TrueColor", ""},
      {"24-bit", "24-bit", pts("xterm"), Profile::kANSI, "TrueColor", ""},
      {"truecolor", "TrueColor", pts("xterm"), Profile::kANSI, "TrueColor", ""},
      {"auto keeps the held profile", "auto", pts("xterm-256color"), Profile::kTrueColor,
       "TrueColor", ""},
      {"auto after never gives 256", "auto", pts("xterm-256color"), Profile::kAscii, "ANSI256",
       ""},
      {"unknown word detects", "sometimes", pts("xterm"), Profile::kANSI, "ANSI", ""},
      {"TERM linux caps truecolor", "truecolor", pts("linux"), Profile::kTrueColor, "ANSI",
       "capped to 16 colours: TERM=linux only has 16"},
      {"TERM vt220 caps 256", "256", pts("vt220"), Profile::kTrueColor, "ANSI",
       "capped to 16 colours: TERM=vt220 only has 16"},
      {"TERM vt100 on auto is 16 without a reason", "auto", pts("vt100"), Profile::kTrueColor,
       "ANSI", ""},
      {"piped auto", "auto", piped("xterm-256color"), Profile::kTrueColor, "Ascii",
       "output is not a terminal"},
      {"piped 256", "256", piped("xterm-256color"), Profile::kTrueColor, "ANSI256", ""},
      {"stderr alone is a terminal", "auto", stderrOnly, Profile::kANSI256, "ANSI256", ""},
      {"TERM unset", "auto", pts(""), Profile::kTrueColor, "Ascii", "TERM is unset"},
      {"TERM dumb", "auto", pts("dumb"), Profile::kTrueColor, "Ascii", "TERM is dumb"},
      {"console auto", "auto", onDevice("/dev/tty1", "linux"), Profile::kTrueColor, "ANSI", ""},
      {"console always", "always", onDevice("/dev/tty1", "xterm"), Profile::kTrueColor, "ANSI",
       ttyCap},
      {"console truecolor", "truecolor", onDevice("/dev/tty1", "linux"), Profile::kANSI, "ANSI",
       ttyCap},
      {"console 16", "16", onDevice("/dev/tty1", "linux"), Profile::kTrueColor, "ANSI", ""},
      {"console never", "never", onDevice("/dev/tty1", "linux"), Profile::kTrueColor, "Ascii", ""},
      {"console with TERM dumb still 16", "auto", onDevice("/dev/tty1", "dumb"), Profile::kAscii,
       "ANSI", ""},
      {"console on stdin", "256", stdinConsole, Profile::kTrueColor, "ANSI",
       "capped to 16 colours: a Linux console only has 16 (/dev/tty2)"},
      {"serial line is no console", "truecolor", onDevice("/dev/ttyS0", "xterm"),
       Profile::kANSI, "TrueColor", ""},
  };
  for (const Case& c : cases) {
    ColourChoice got = ChooseColorMode(c.word, c.env, c.held);
    EXPECT_EQ(got.result, c.result) << c.name;
    EXPECT_EQ(got.reason, c.reason) << c.name;
  }
}

TEST(ConsoleDetection, Devices) {
  struct Case {
    std::string path;
    bool console;
  };
  // A console is /dev/console, /dev/vc/N or /dev/tty followed only by digits, after trimming
  // spaces. A bare /dev/tty, serial names such as ttyS0 and ttymxc0, and pseudo-terminals are not
  // consoles.
  const std::vector<Case> cases = {
      {"/dev/console", true}, {"/dev/vc/1", true},   {"/dev/tty1", true},
      {"/dev/tty63", true},   {" /dev/tty2 ", true}, {"/dev/tty", false},
      {"/dev/ttyS0", false},  {"/dev/tty1a", false}, {"/dev/ttymxc0", false},
      {"/dev/pts/0", false},  {"/dev/vc/", false},   {"pipe:[12]", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsConsoleDevice(c.path), c.console) << c.path;

  TermEnv env = piped("xterm");
  EXPECT_FALSE(consolePath(env).has_value());
  // With stdout's link unreadable, the console check falls back to stdin's link, so /dev/tty3 on
  // stdin alone caps the colours.
  env.Fd1Link.reset();  // unreadable
  env.Fd0Link = "/dev/tty3";
  EXPECT_EQ(consolePath(env), std::optional<std::string>("/dev/tty3"));
  EXPECT_TRUE(consoleCapped(env));
  // A TERM of linux or cons25 caps too, after trimming and in any case, but linux-16color does
  // not.
  EXPECT_TRUE(consoleCapped(pts(" Linux ")));
  EXPECT_TRUE(consoleCapped(pts("cons25")));
  EXPECT_FALSE(consoleCapped(pts("linux-16color")));
  EXPECT_FALSE(consoleCapped(pts("xterm-256color")));
}

TEST(TerminalDescriptions, KindPathAndState) {
  struct Case {
    TermEnv env;
    std::string path;
    std::string kind;
  };
  TermEnv unreadable;
  unreadable.Term = "xterm";
  TermEnv onlyStdin = piped("xterm");
  onlyStdin.Fd1Link.reset();
  // The path is stdout's link, else stdin's, else "?". The kind comes from the device (console,
  // pseudo-terminal, serial) and falls back to TERM only when the link names no terminal device.
  const std::vector<Case> cases = {
      {onDevice("/dev/tty1", "linux"), "/dev/tty1",
       "local console (/dev/tty1) \u2014 16 colours only"},
      {pts("xterm-256color"), "/dev/pts/3", "pseudo-terminal (ssh or a terminal window)"},
      {onDevice("/dev/ttyS0", "vt100"), "/dev/ttyS0", "serial console"},
      {onDevice("/dev/ttymxc1", "xterm"), "/dev/ttymxc1", "serial console"},
      {piped("vt220"), "pipe:[4711]", "16-colour terminal (TERM=vt220)"},
      {piped("xterm"), "pipe:[4711]", "terminal"},
      {onlyStdin, "/dev/null", "terminal"},
      {unreadable, "?", "terminal"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TTYPath(c.env), c.path);
    EXPECT_EQ(TerminalKind(c.env), c.kind) << c.path;
  }

  // Flags left unset count as not a tty, so only stdout is reported as not one.
  TermEnv mixed;
  mixed.StdinTTY = true;
  mixed.StderrTTY = true;
  EXPECT_EQ(TtyState(mixed),
            "stdin is a tty \u00b7 stdout is not a tty \u00b7 stderr is a tty");
}

TEST(TerminalDescriptions, Platform) {
  const std::string p = Platform();
  // "<toolchain> <version> <os>/<arch>"
  const size_t slash = p.rfind('/');
  ASSERT_NE(slash, std::string::npos) << p;
  // Takes the word between the last space before the slash and the slash, the OS part, which must
  // read linux.
  EXPECT_EQ(p.substr(p.rfind(' ', slash) + 1, slash - p.rfind(' ', slash) - 1), "linux") << p;
  EXPECT_GT(p.size(), slash + 1) << p;
  EXPECT_EQ(p.find("unknown"), std::string::npos) << p;
}

TEST(ColourProfile, DetectionFromTermAndColorterm) {
  struct Case {
    std::string colorterm;
    std::string term;
    Profile want;
  };
  // COLORTERM truecolor or 24bit, in any case, gives TrueColor unless TERM is dumb or empty, which
  // gives Ascii. Otherwise a -direct TERM is TrueColor, a -256color TERM is ANSI256, and anything
  // else is ANSI.
  const std::vector<Case> cases = {
      {"truecolor", "xterm-256color", Profile::kTrueColor},
      {"24bit", "xterm", Profile::kTrueColor},
      {"TrueColor", "screen", Profile::kTrueColor},
      {"", "xterm-direct", Profile::kTrueColor},
      {"", "xterm-256color", Profile::kANSI256},
      {"", "tmux-256color", Profile::kANSI256},
      {"yes", "xterm", Profile::kANSI},
      {"", "linux", Profile::kANSI},
      {"", "vt100", Profile::kANSI},
      {"truecolor", "dumb", Profile::kAscii},
      {"truecolor", "", Profile::kAscii},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DetectProfile(c.colorterm, c.term), c.want) << c.colorterm << " / " << c.term;
  }
  EXPECT_EQ(ProfileName(Profile::kTrueColor), "TrueColor");
  EXPECT_EQ(ProfileName(Profile::kANSI256), "ANSI256");
  EXPECT_EQ(ProfileName(Profile::kANSI), "ANSI");
  EXPECT_EQ(ProfileName(Profile::kAscii), "Ascii");
  // A value outside the enum is named Unknown rather than failing.
  EXPECT_EQ(ProfileName(static_cast<Profile>(42)), "Unknown");
}

// Restores NO_COLOR after a test that sets it.
class ProcessColour : public ::testing::Test {
 protected:
  // saved_ stays empty when NO_COLOR was unset, so TearDown removes it instead of setting an empty
  // value.
  void SetUp() override {
    const char* v = std::getenv("NO_COLOR");
    if (v != nullptr) saved_ = v;
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("NO_COLOR", saved_->c_str(), 1);
    } else {
      ::unsetenv("NO_COLOR");
    }
  }
  std::optional<std::string> saved_;
};

TEST_F(ProcessColour, SetColorModeSetsProfileAndReason) {
  ::setenv("NO_COLOR", "1", 1);
  // Under NO_COLOR, auto returns "never", the held profile becomes Ascii, and the summary joins
  // profile and reason with a middle dot.
  EXPECT_EQ(SetColorMode("auto"), "never");
  EXPECT_EQ(CurrentColorMode(), "Ascii");
  EXPECT_EQ(ColourReason(), "NO_COLOR is set");
  EXPECT_EQ(ColourSummary(), "Ascii \u00b7 NO_COLOR is set");

  ::unsetenv("NO_COLOR");
  // 16 colours are never capped, wherever the tests run.
  EXPECT_EQ(SetColorMode("16"), "ANSI");
  EXPECT_EQ(CurrentColorMode(), "ANSI");
  EXPECT_EQ(ColourReason(), "");
  EXPECT_EQ(ColourSummary(), "ANSI");

  // An explicit never is not overridden, so the earlier reason is not kept.
  EXPECT_EQ(SetColorMode("never"), "Ascii");
  EXPECT_EQ(ColorProfile(), Profile::kAscii);
  EXPECT_EQ(ColourReason(), "");
}

}  // namespace
}  // namespace trel::style
