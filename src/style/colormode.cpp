/*
 * Reads this process's environment and descriptors into a TermEnv, then picks a colour profile for
 * a mode word through pure functions of that snapshot. SetColorMode applies the pick to the
 * process-wide profile and stores the reason text under a mutex, which ColourReason and
 * ColourSummary read back. In ChooseColorMode an explicit word wins. Without one, a Linux console
 * on descriptor 1 or 0 gives 16 colours, a terminal whose TERM is set and is not "dumb" keeps the
 * profile already in force, and anything else gets no colour. A last step lowers 256 or true
 * colour to 16 on any console or 16-colour TERM. The doctor descriptions reuse the same snapshot
 * helpers.
 */
#include "base/platform.hpp"
#include "style/colormode.hpp"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "base/text.hpp"

namespace trel::style {
namespace {

std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// readlink writes no terminating NUL. A result that fills the whole buffer may be cut short, so it
// is refused like a failed read, and the caller sees nullopt.
std::optional<std::string> readLink(const char* path) {
  std::array<char, 4096> buf{};
  ssize_t n = ::readlink(path, buf.data(), buf.size());
  if (n < 0 || static_cast<size_t>(n) >= buf.size()) return std::nullopt;
  return std::string(buf.data(), static_cast<size_t>(n));
}

// Guards reasonText, so a reader never sees a reason that is half written.
std::mutex& reasonMu() {
  static std::mutex mu;
  return mu;
}
std::string& reasonText() {
  static std::string r;
  return r;
}

// Checked in the same order as consoleCapped, so a console device is named in preference to TERM.
std::string limitReason(const TermEnv& env) {
  if (auto dev = consolePath(env)) return "a Linux console only has 16 (" + *dev + ")";
  if (sixteenColourTerm(env.Term)) return "TERM=" + env.Term + " only has 16";
  return "this terminal only has 16";
}

}  // namespace

TermEnv CurrentTermEnv() {
  TermEnv env;
  env.NoColor = envValue("NO_COLOR");
  env.Term = envValue("TERM");
  env.StdinTTY = ::isatty(0) == 1;
  env.StdoutTTY = ::isatty(1) == 1;
  env.StderrTTY = ::isatty(2) == 1;
  env.Fd1Link = readLink("/proc/self/fd/1");
  env.Fd0Link = readLink("/proc/self/fd/0");
  return env;
}

// Surrounding spaces are trimmed first. For example "/dev/tty3" is true, "/dev/tty" is false, and
// "/dev/ttyS0" is false because 'S' is not a digit. "/dev/vc/" alone is false, since 8 is the
// length of that prefix.
bool IsConsoleDevice(std::string_view path) {
  std::string_view p = base::TrimSpace(path);
  if (p == "/dev/console") return true;
  if (base::HasPrefix(p, "/dev/vc/") && p.size() > 8) return true;
  constexpr std::string_view kTTY = "/dev/tty";
  if (!base::HasPrefix(p, kTTY) || p.size() == kTTY.size()) return false;
  for (char c : p.substr(kTTY.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Descriptor 1 is checked before descriptor 0, so a console on stdout is the one reported.
std::optional<std::string> consolePath(const TermEnv& env) {
  for (const auto* link : {&env.Fd1Link, &env.Fd0Link}) {
    if (link->has_value() && IsConsoleDevice(**link)) return **link;
  }
  return std::nullopt;
}

// Matching is exact after trimming and lowering case, so "xterm-16color" or "linux-16color" does
// not count.
bool sixteenColourTerm(std::string_view term) {
  std::string t = base::ToLowerASCII(base::TrimSpace(term));
  for (std::string_view known :
       {"sun", "dumb", "linux", "vt100", "vt102", "vt220", "cons25", "console"}) {
    if (t == known) return true;
  }
  return false;
}

bool consoleCapped(const TermEnv& env) {
  return consolePath(env).has_value() || sixteenColourTerm(env.Term);
}

bool consoleCapped() { return consoleCapped(CurrentTermEnv()); }

ColourChoice ChooseColorMode(std::string_view word, const TermEnv& env, Profile held) {
  ColourChoice c;
  // NO_COLOR only overrides detection, and only the exact word "auto".
  if (!env.NoColor.empty() && word == "auto") {
    c.profile = Profile::kAscii;
    c.reason = "NO_COLOR is set";
    c.result = "never";
    return c;
  }
  const bool onTerminal = env.StdoutTTY || env.StderrTTY;
  // Lowering case lets "TrueColor" match. Any unknown word, "auto" included, falls through to
  // detection.
  const std::string w = base::ToLowerASCII(word);
  if (w == "16" || w == "ansi") {
    c.profile = Profile::kANSI;
  } else if (w == "on" || w == "256" || w == "always") {
    c.profile = Profile::kANSI256;
  } else if (w == "off" || w == "none" || w == "never") {
    c.profile = Profile::kAscii;
  } else if (w == "24bit" || w == "24-bit" || w == "truecolor") {
    c.profile = Profile::kTrueColor;
  } else if (consolePath(env).has_value()) {
    c.profile = Profile::kANSI;
  } else if (onTerminal && !env.Term.empty() && env.Term != "dumb") {
    if (consoleCapped(env)) {
      c.profile = Profile::kANSI;
    } else {
      // A held kAscii, for example after "never", becomes 256 here, so a later "auto" turns colour
      // back on instead of keeping it off.
      c.profile = held == Profile::kAscii ? Profile::kANSI256 : held;
    }
  } else if (onTerminal) {
    c.profile = Profile::kAscii;
    c.reason = "TERM is " + (env.Term.empty() ? std::string("unset") : env.Term);
  } else {
    c.profile = Profile::kAscii;
    c.reason = "output is not a terminal";
  }
  // This also caps explicit words. For example "always" on /dev/tty1 becomes kANSI, with the
  // reason "capped to 16 colours: a Linux console only has 16 (/dev/tty1)". A kANSI or kAscii
  // choice is never raised.
  if ((c.profile == Profile::kTrueColor || c.profile == Profile::kANSI256) && consoleCapped(env)) {
    c.profile = Profile::kANSI;
    c.reason = "capped to 16 colours: " + limitReason(env);
  }
  c.result = ProfileName(c.profile);
  return c;
}

std::string SetColorMode(std::string_view word) {
  // The lock is held across choosing and setting, so the stored reason always belongs to the
  // profile this call set. Clearing the reason first leaves it empty for choices that have no
  // reason.
  std::lock_guard lock(reasonMu());
  reasonText().clear();
  ColourChoice c = ChooseColorMode(word, CurrentTermEnv(), ColorProfile());
  SetColorProfile(c.profile);
  reasonText() = std::move(c.reason);
  return c.result;
}

std::string CurrentColorMode() { return ProfileName(ColorProfile()); }

std::string ColourReason() {
  std::lock_guard lock(reasonMu());
  return reasonText();
}

std::string ColourSummary() {
  std::string reason = ColourReason();
  std::string mode = CurrentColorMode();
  if (reason.empty()) return mode;
  // Gives, for example, "ANSI · NO_COLOR is set" style text, or just the mode when there is no
  // reason.
  return mode + " \u00b7 " + reason;
}

// The descriptor 1 link is preferred over descriptor 0; "?" means neither link could be read.
std::string TTYPath(const TermEnv& env) {
  if (env.Fd1Link.has_value()) return *env.Fd1Link;
  if (env.Fd0Link.has_value()) return *env.Fd0Link;
  return "?";
}

std::string TTYPath() { return TTYPath(CurrentTermEnv()); }

std::string TerminalKind(const TermEnv& env) {
  if (auto dev = consolePath(env)) return "local console (" + *dev + ") \u2014 16 colours only";
  const std::string tty = TTYPath(env);
  // Checks run from most specific to least: a console device first, then pseudo-terminal and
  // serial prefixes, then TERM.
  if (base::HasPrefix(tty, "/dev/pts/")) return "pseudo-terminal (ssh or a terminal window)";
  if (base::HasPrefix(tty, "/dev/ttyS") || base::HasPrefix(tty, "/dev/ttymxc")) {
    return "serial console";
  }
  if (sixteenColourTerm(env.Term)) return "16-colour terminal (TERM=" + env.Term + ")";
  return "terminal";
}

std::string TerminalKind() { return TerminalKind(CurrentTermEnv()); }

std::string TtyState(const TermEnv& env) {
  auto one = [](const char* name, bool tty) {
    return std::string(name) + (tty ? " is a tty" : " is not a tty");
  };
  return one("stdin", env.StdinTTY) + " \u00b7 " + one("stdout", env.StdoutTTY) + " \u00b7 " +
         one("stderr", env.StderrTTY);
}

std::string TtyState() { return TtyState(CurrentTermEnv()); }

std::string Platform() { return base::PlatformText(); }

}  // namespace trel::style
