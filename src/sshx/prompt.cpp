#include "sshx/prompt.hpp"

#include <re2/re2.h>

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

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

}  // namespace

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
