/*
 * Parses command-line words against a table of typed flags and builds the help text from the same
 * table. Each definer appends a Flag and returns the address of its value field, which Parse later
 * overwrites. find searches from the back, so a redefined name resolves to its latest entry. Parse
 * stops at the first non-flag word or after "--", and on failure appends the message and Help() to
 * the error text.
 */
#include "base/flagset.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <variant>

#include "base/quote.hpp"

namespace trel::base {

namespace {

enum class Kind { kString, kInt, kBool, kStrings };

struct ParseError {
  std::string reason;  // "parse error" or "value out of range"
};

// Setting bit 0x20 folds an ASCII upper-case letter to lower case, so 'X' matches 'x'; callers
// pass lower-case letters as want.
bool lowerIs(char c, char want) { return (c | 0x20) == want; }

// Digit separators: each underscore sits between digits (or after the base
// prefix).
bool underscoreOK(std::string_view s) {
  // saw records the last class: '^' for the start, '0' for a digit or base prefix, '_' for an
  // underscore, '!' for anything else. An underscore is allowed only right after '0'.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lowerIs(s[1], 'b') || lowerIs(s[1], 'o') || lowerIs(s[1], 'x'))) {
    i = 2;
    saw = '0';
    hex = lowerIs(s[1], 'x');
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  // A trailing underscore fails: "1_" ends with saw '_', while "1_000" and "0x_1" pass.
  return saw != '_';
}

// strconv.ParseInt(s, 0, 32): optional sign, base from the prefix (0x, 0o,
// 0b, a leading 0 for octal), underscores between digits.
std::variant<int, ParseError> parseInt32(std::string_view s0) {
  const ParseError syntax{"parse error"}, range{"value out of range"};
  std::string_view s = s0;
  if (s.empty()) return syntax;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // digits0 keeps the base prefix so underscoreOK can accept an underscore straight after it.
  const std::string_view digits0 = s;  // what the unsigned parse sees
  if (s.empty()) return syntax;
  int base = 10;
  // A lone "0" takes the octal branch with nothing left and gives 0. "0x" alone also lands there
  // and fails on 'x', whose value 33 is not below 8.
  if (s[0] == '0') {
    if (s.size() >= 3 && lowerIs(s[1], 'b')) {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lowerIs(s[1], 'o')) {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lowerIs(s[1], 'x')) {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  constexpr uint64_t kMax = 0xFFFFFFFFu;  // the unsigned 32-bit bound
  // cutoff is the first n whose product by base exceeds the 32-bit bound, e.g. 429496730 in base
  // 10. Checking it before multiplying flags the overflow.
  const uint64_t cutoff = kMax / static_cast<uint64_t>(base) + 1;
  uint64_t n = 0;
  bool underscores = false;
  bool overflow = false;
  for (const char c : s) {
    int d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
      d = (c | 0x20) - 'a' + 10;
    } else {
      return syntax;
    }
    if (d >= base) return syntax;
    if (n >= cutoff) {
      overflow = true;  // the first overflow ends the scan
      break;
    }
    n *= static_cast<uint64_t>(base);
    const uint64_t n1 = n + static_cast<uint64_t>(d);
    if (n1 > kMax) {
      overflow = true;
      break;
    }
    n = n1;
  }
  // Overflow is reported before the underscore check, so a badly underscored number too large for
  // 32 bits reads as out of range.
  if (overflow) return range;
  if (underscores && !underscoreOK(digits0)) return syntax;
  // The magnitude may reach 2^31 only when negative: "-2147483648" is accepted and "2147483648" is
  // out of range. The negation goes through int64_t so 2^31 does not overflow before narrowing.
  const uint64_t limit = uint64_t{1} << 31;
  if (!neg && n >= limit) return range;
  if (neg && n > limit) return range;
  return neg ? static_cast<int>(-static_cast<int64_t>(n)) : static_cast<int>(n);
}

// strconv.ParseBool.
std::variant<bool, ParseError> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") return false;
  return ParseError{"parse error"};
}

}  // namespace

struct FlagSet::Flag {
  std::string name;
  std::string help;
  Kind kind = Kind::kString;
  bool visited = false;
  // Only the member of `kind` is used.
  std::string str, str_def;
  int num = 0, num_def = 0;
  bool flag = false, flag_def = false;
  std::vector<std::string> list;
};

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}
FlagSet::~FlagSet() = default;

// Flags live behind unique_ptr in a deque, so the value pointers handed out by the definers stay
// put as more flags are added.
FlagSet::Flag& FlagSet::define(std::string name, std::string help) {
  auto f = std::make_unique<Flag>();
  f->name = std::move(name);
  f->help = std::move(help);
  flags_.push_back(std::move(f));
  return *flags_.back();
}

std::string* FlagSet::String(std::string name, std::string def, std::string help) {
  Flag& f = define(std::move(name), std::move(help));
  f.kind = Kind::kString;
  f.str = def;
  f.str_def = std::move(def);
  return &f.str;
}

int* FlagSet::Int(std::string name, int def, std::string help) {
  Flag& f = define(std::move(name), std::move(help));
  f.kind = Kind::kInt;
  f.num = f.num_def = def;
  return &f.num;
}

bool* FlagSet::Bool(std::string name, bool def, std::string help) {
  Flag& f = define(std::move(name), std::move(help));
  f.kind = Kind::kBool;
  f.flag = f.flag_def = def;
  return &f.flag;
}

std::vector<std::string>* FlagSet::Strings(std::string name, std::string help) {
  Flag& f = define(std::move(name), std::move(help));
  f.kind = Kind::kStrings;
  return &f.list;
}

FlagSet::Flag* FlagSet::find(std::string_view name) const {
  // The last definition of a name wins, like a map keyed by name.
  for (auto it = flags_.rbegin(); it != flags_.rend(); ++it) {
    if ((*it)->name == name) return it->get();
  }
  return nullptr;
}

bool FlagSet::Visited(std::string_view name) const {
  const Flag* f = find(name);
  return f != nullptr && f->visited;
}

std::string FlagSet::Help() const {
  std::string out = fmt::format("Usage of {}:\n", name_);
  std::vector<const Flag*> sorted;
  for (const auto& f : flags_) {
    // Only the entry find returns for a name is listed, so a redefined name appears once, with its
    // last definition.
    if (find(f->name) == f.get()) sorted.push_back(f.get());
  }
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  for (const Flag* f : sorted) {
    std::string line = "  -" + f->name;
    // A back-quoted word in the help names the value and loses its quotes;
    // otherwise the type gives the word (none for booleans).
    std::string usage = f->help;
    std::string word;
    bool named = false;
    if (size_t i = usage.find('`'); i != std::string::npos) {
      if (size_t j = usage.find('`', i + 1); j != std::string::npos) {
        word = usage.substr(i + 1, j - i - 1);
        // For help "read `file` names", the word is "file" and the help reads "read file names".
        usage = usage.substr(0, i) + word + usage.substr(j + 1);
        named = true;
      }
    }
    if (!named) {
      switch (f->kind) {
        case Kind::kString: word = "string"; break;
        case Kind::kInt: word = "int"; break;
        case Kind::kBool: word = ""; break;
        case Kind::kStrings: word = "value"; break;
      }
    }
    if (!word.empty()) line += " " + word;
    // One-letter flags without a value word keep the help on their line.
    if (line.size() <= 4) {
      line += "\t";
    } else {
      line += "\n    \t";
    }
    for (char c : usage) {
      if (c == '\n') {
        line += "\n    \t";
      } else {
        line.push_back(c);
      }
    }
    switch (f->kind) {
      case Kind::kString:
        if (!f->str_def.empty()) line += " (default " + Quote(f->str_def) + ")";
        break;
      case Kind::kInt:
        if (f->num_def != 0) line += fmt::format(" (default {})", f->num_def);
        break;
      case Kind::kBool:
        if (f->flag_def) line += " (default true)";
        break;
      case Kind::kStrings:
        break;
    }
    out += line;
    out += "\n";
  }
  return out;
}

FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>& words, FILE* err) {
  std::string text;
  Outcome o = Parse(words, text);
  if (!text.empty()) {
    std::fwrite(text.data(), 1, text.size(), err);
    std::fflush(err);
  }
  return o;
}

FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>& words, std::string& err) {
  args_.clear();
  auto failf = [&](std::string msg) {
    err += msg;
    err += "\n";
    err += Help();
    return Outcome{false, 2};
  };
  size_t i = 0;
  while (i < words.size()) {
    const std::string& s = words[i];
    // A word shorter than two characters, such as "-", or one not starting with '-' ends the flags
    // and stays in args_.
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the flags
        ++i;
        break;
      }
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return failf("bad flag syntax: " + s);
    ++i;
    bool has_value = false;
    std::string value;
    // "-n=5" gives name "n" and value "5". "-n=" gives an empty value that still counts as given.
    if (size_t eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    Flag* f = find(name);
    if (f == nullptr) {
      if (name == "help" || name == "h") {
        err += Help();
        return Outcome{false, 0};
      }
      return failf("flag provided but not defined: -" + name);
    }
    // A boolean never takes the next word as its value: "-v false" sets v to true and leaves
    // "false" as the first of Args().
    if (f->kind == Kind::kBool) {
      if (has_value) {
        auto r = parseBool(value);
        if (auto* e = std::get_if<ParseError>(&r)) {
          return failf(fmt::format("invalid boolean value {} for -{}: {}", Quote(value), name, e->reason));
        }
        f->flag = std::get<bool>(r);
      } else {
        f->flag = true;
      }
    } else {
      // Other kinds take the following word when no '=' was given, even one starting with a dash:
      // "-o -x" sets o to "-x".
      if (!has_value && i < words.size()) {
        value = words[i++];
        has_value = true;
      }
      if (!has_value) return failf("flag needs an argument: -" + name);
      switch (f->kind) {
        case Kind::kString:
          f->str = value;
          break;
        case Kind::kStrings:
          f->list.push_back(value);
          break;
        case Kind::kInt: {
          auto r = parseInt32(value);
          if (auto* e = std::get_if<ParseError>(&r)) {
            return failf(fmt::format("invalid value {} for flag -{}: {}", Quote(value), name, e->reason));
          }
          f->num = std::get<int>(r);
          break;
        }
        case Kind::kBool:
          break;
      }
    }
    f->visited = true;
  }
  // i now points past the last flag word and past any "--", so the words from there on become
  // Args().
  args_.assign(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
  return Outcome{true, 0};
}

}  // namespace trel::base
