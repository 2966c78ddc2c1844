// The sub-commands' flag sets: a typed table of flags (name, type, default,
// help) that drives both parsing and the help text. One or two leading
// dashes, values after a blank or "=", parsing stops at the first word
// that is not a flag; the error texts and the help layout are fixed (see
// Parse and Usage).
#pragma once

#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace trel::base {

class FlagSet {
 public:
  // `name` is shown in the help's first line ("Usage of NAME:").
  explicit FlagSet(std::string name);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;
  ~FlagSet();

  // Each defines one flag and returns where its value lives; the pointer
  // stays valid for the FlagSet's life and holds the default until Parse.
  // Names are given without dashes. A `word` in back-quotes in the help
  // becomes the help's type word (quotes removed).
  std::string* String(std::string name, std::string def, std::string help);
  // A 32-bit integer; base prefixes (0x, 0o, 0b, a leading 0 for octal) and digit
  // underscores are accepted, beyond 32 bits is "value out of range".
  int* Int(std::string name, int def, std::string help);
  // Set by its name alone; an explicit value only with "=" (1 t T true TRUE
  // True 0 f F false FALSE False).
  bool* Bool(std::string name, bool def, std::string help);
  // Repeatable: every occurrence appended in order; type word "value".
  std::vector<std::string>* Strings(std::string name, std::string help);

  // proceed=false: stop at once and exit with exit_status (0 after a help
  // request, 2 after an error); everything needed is already written.
  struct Outcome {
    bool proceed;
    int exit_status;
  };
  // Parses the words after the command word. Stops at the first word that
  // does not begin with a dash or is a lone "-", and after a "--" (which is
  // consumed); the rest is Args(). On an error the message line and then the
  // help go to `err`; "-h", "-help" or "--help" (no such flag defined) write
  // the help to `err`.
  Outcome Parse(const std::vector<std::string>& words, FILE* err);
  // The same, appending what would go to the error stream to `err`.
  Outcome Parse(const std::vector<std::string>& words, std::string& err);

  // The words left over after parsing.
  const std::vector<std::string>& Args() const { return args_; }
  // True when the flag was given on the command line.
  bool Visited(std::string_view name) const;
  const std::string& name() const { return name_; }

  // "Usage of NAME:\n" and one entry per flag, sorted by name:
  // "  -name TYPE\n    \thelp (default ...)\n"; a one-letter flag without a
  // type word keeps its help on the same line after a tab ("  -x\thelp").
  std::string Help() const;

 private:
  struct Flag;
  Flag* find(std::string_view name) const;
  Flag& define(std::string name, std::string help);

  std::string name_;
  std::deque<std::unique_ptr<Flag>> flags_;
  std::vector<std::string> args_;
};

}  // namespace trel::base
