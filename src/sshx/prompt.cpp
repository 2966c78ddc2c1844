#include "sshx/prompt.hpp"

#include <re2/re2.h>

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/text.hpp"

namespace trel::sshx {
namespace {

constexpr size_t kMaxPromptBytes = 120;
// Device patterns come from the inventory, so few distinct texts exist; the
// cap only bounds a pathological caller.
constexpr size_t kMaxCachedPatterns = 256;

RE2::Options quietOptions() {
  RE2::Options o;
  o.set_log_errors(false);
  return o;
}

// The whole line a short prompt of the usual characters, then the prompt
// character and at most one white-space character.
const RE2& builtinWhole() {
  static const RE2 re(R"((?i)^[A-Za-z0-9._\-\[\]()@:/~ ]{1,64}[>#$%]\s?$)", quietOptions());
  return re;
}
// A line ending in a word of those characters and the prompt character.
const RE2& builtinTail() {
  static const RE2 re(R"((?i)[A-Za-z0-9._\-\[\]()@:/~]+[>#$%]\s?$)", quietOptions());
  return re;
}

// Compiled device patterns by their text; a pattern that does not compile is
// kept as null so it is not compiled again on every line.
class PatternCache {
 public:
  std::shared_ptr<const RE2> get(std::string_view pattern) {
    {
      std::shared_lock lock(mu_);
      auto it = cache_.find(pattern);
      if (it != cache_.end()) return it->second;
    }
    auto re = std::make_shared<const RE2>(pattern, quietOptions());
    std::shared_ptr<const RE2> entry = re->ok() ? re : nullptr;
    std::unique_lock lock(mu_);
    if (cache_.size() >= kMaxCachedPatterns) cache_.clear();
    cache_.emplace(std::string(pattern), entry);
    return entry;
  }

 private:
  // Looks up by string_view without building a string for every line.
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::shared_mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<const RE2>, Hash, std::equal_to<>> cache_;
};

PatternCache& patterns() {
  static PatternCache c;
  return c;
}

// Both built-in patterns end in a prompt character and at most one
// white-space character (\s: TAB, LF, FF, CR, space); a line that does not
// end like that is no prompt, which saves the regex on nearly every line.
bool mayEndInPromptChar(std::string_view line) {
  const auto isPromptChar = [](char c) { return c == '>' || c == '#' || c == '$' || c == '%'; };
  const char last = line.back();
  if (isPromptChar(last)) return true;
  const bool space = last == '\t' || last == '\n' || last == '\f' || last == '\r' || last == ' ';
  return space && line.size() >= 2 && isPromptChar(line[line.size() - 2]);
}

// The forms the built-ins miss, safe only on an unfinished line: a system
// view in brackets (Huawei, Comware), and a name holding "+" or led by the
// "*" of unsaved changes (Avaya, Extreme).
const RE2& extraShapes() {
  static const RE2 re(R"(^(?:\[[~*]?[A-Za-z0-9._\-/:@()~ ]{1,64}\]|[A-Za-z0-9._\-\[\]()@:/~+* ]{1,64}[>#$%])\s?$)",
                      quietOptions());
  return re;
}

std::string_view trimBlanksRight(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

bool oneOf(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

// The host in a prompt, without the decoration of its mode: "R1" of
// "R1(config-if)#", "mx1" of "user@mx1>", "HUAWEI-GigabitEthernet0" of
// "[~HUAWEI-GigabitEthernet0/0/1]" (bracketed), "X440G2" of "* X440G2.7 #"
// (Extreme counts its commands).
struct promptHost {
  std::string host;
  bool bracketed = false;
  // Whether what follows the host is a mode's decoration: it holds no
  // prompt mark but the last (">" may part the levels of a context).
  bool decorated = true;
  // The trimmed prompt's text before and after the host.
  std::string_view before, after;
};

// What may stand between a prompt's host and its mark: "(config-if)",
// ":/tmp ", " (global) ", ":node1>config>router" (levels without blanks),
// "] /ip address" (a path after the bracket). A prompt mark, or words after
// the end of a bracket or a level, is a prompt followed by text.
bool isDecoration(std::string_view rest) {
  if (rest.find_first_of("#$%") != std::string_view::npos) return false;
  const size_t close = rest.find_first_of(">]");
  if (close == std::string_view::npos) return true;
  const std::string_view after = rest.substr(close + 1);
  return after.starts_with(" /") || base::TrimSpace(after).find(' ') == std::string_view::npos;
}

promptHost hostOf(std::string_view p) {
  promptHost out;
  p = base::TrimSpace(p);
  const std::string_view whole = p;
  while (!p.empty() && (p.front() == '*' || p.front() == '!' || p.front() == ' ')) p.remove_prefix(1);
  if (!p.empty() && (p.front() == '<' || p.front() == '[')) {
    out.bracketed = true;
    p.remove_prefix(1);
    while (!p.empty() && (p.front() == '~' || p.front() == '*')) p.remove_prefix(1);
  } else if (!p.empty() && p.front() == '(') {
    p.remove_prefix(1);
  }
  constexpr std::string_view kEnds = " ()<>[]:#$%/";
  size_t end = 0;
  while (end < p.size() && !oneOf(p[end], kEnds)) ++end;
  // user@host: the host is what counts, whoever is logged in.
  if (const size_t at = p.substr(0, end).rfind('@'); at != std::string_view::npos) {
    p.remove_prefix(at + 1);
    end = 0;
    while (end < p.size() && !oneOf(p[end], kEnds)) ++end;
  }
  std::string_view rest = base::TrimSpace(p.substr(end));
  if (!rest.empty()) rest.remove_suffix(1);
  out.decorated = isDecoration(rest);
  std::string_view host = p.substr(0, end);
  if (const size_t dot = host.rfind('.'); dot != std::string_view::npos && dot + 1 < host.size() &&
                                          host.substr(dot + 1).find_first_not_of("0123456789") ==
                                              std::string_view::npos) {
    host = host.substr(0, dot);
  }
  out.host = std::string(host);
  const size_t at = static_cast<size_t>(host.data() - whole.data());
  out.before = whole.substr(0, at);
  out.after = whole.substr(at + host.size());
  return out;
}

// "HUAWEI" and "HUAWEI-GigabitEthernet0" are one host when either is a
// bracketed system view.
bool sameHost(const std::string& known, const promptHost& seen) {
  if (!seen.decorated) return false;
  if (seen.host == known) return true;
  if (!seen.bracketed || known.empty() || seen.host.empty()) return false;
  const auto extends = [](std::string_view longer, std::string_view stem) {
    return longer.size() > stem.size() && longer.starts_with(stem) && longer[stem.size()] == '-';
  };
  return extends(seen.host, known) || extends(known, seen.host);
}

}  // namespace

std::optional<bool> MatchesDevicePattern(std::string_view line, std::string_view devicePattern) {
  if (devicePattern.empty()) return std::nullopt;
  auto re = patterns().get(devicePattern);
  if (re == nullptr) return std::nullopt;
  line = trimBlanksRight(line);
  if (line.empty() || line.size() > kMaxPromptBytes) return false;
  return RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), *re);
}

bool PromptShape(std::string_view line) {
  if (IsPrompt(line, "")) return true;
  line = trimBlanksRight(line);
  if (line.empty() || line.size() > kMaxPromptBytes) return false;
  const char last = line.back();
  if (last != ']' && last != '#' && last != '>' && last != '$' && last != '%' && last != ' ' &&
      last != '\r' && last != '\n' && last != '\f') {
    return false;
  }
  return RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), extraShapes());
}

PromptWatch::PromptWatch(std::string devicePattern) : pattern_(std::move(devicePattern)) {
  usePattern_ = !pattern_.empty() && patterns().get(pattern_) != nullptr;
}

bool PromptWatch::Is(const Line& line) const { return Is(line.Raw, line.Complete); }

bool PromptWatch::Is(std::string_view raw, bool complete) const {
  // The user's pattern for their device decides alone.
  if (usePattern_) return MatchesDevicePattern(raw, pattern_).value_or(false);
  // A device waiting for input has sent no line break after its prompt.
  if (complete || !PromptShape(raw)) return false;
  if (!known_) return true;
  if (host_.empty()) return base::TrimSpace(raw) == prompt_;
  const promptHost seen = hostOf(raw);
  // The last user@host prompt with another host in it, its user and place
  // the same: the host was renamed ("root@old:~#", then "root@new:~#" after
  // hostname new). A bare "R2#" after "R1#" may as well be another host's.
  return sameHost(host_, seen) || (!seen.host.empty() && seen.before.ends_with('@') &&
                                   seen.before == lastBefore_ && seen.after == lastAfter_);
}

void PromptWatch::Learn(std::string_view raw) {
  const promptHost seen = hostOf(raw);
  if (!known_) {
    known_ = true;
    prompt_ = std::string(base::TrimSpace(raw));
    host_ = seen.host;
  } else if (!host_.empty() && !seen.host.empty() && !sameHost(host_, seen)) {
    // Renamed: the new name is the host from now on, in any mode.
    prompt_ = std::string(base::TrimSpace(raw));
    host_ = seen.host;
  }
  lastBefore_ = std::string(seen.before);
  lastAfter_ = std::string(seen.after);
}

bool IsPrompt(std::string_view line, std::string_view devicePattern) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  if (line.empty() || line.size() > kMaxPromptBytes) return false;
  const re2::StringPiece text(line.data(), line.size());
  if (!devicePattern.empty()) {
    if (auto re = patterns().get(devicePattern); re != nullptr && RE2::PartialMatch(text, *re)) {
      return true;
    }
  }
  if (!mayEndInPromptChar(line)) return false;
  return RE2::PartialMatch(text, builtinWhole()) || RE2::PartialMatch(text, builtinTail());
}

}  // namespace trel::sshx
