// Turning a device's byte stream into lines: carriage returns, backspaces,
// tabs and the bounds on line and pending-line length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sshx/types.hpp"

namespace trel::sshx {

inline constexpr size_t kMaxPending = 16384;  // bytes of a partial line kept
inline constexpr size_t kMaxLineRunes = 4096;  // code points of a made line

// Splits chunks into completed line texts, keeping the partial line and the
// carriage-return state between chunks.
class LineSplitter {
 public:
  // Appends the texts completed by this chunk (tabs expanded) to `out`.
  void splitLines(std::string_view chunk, std::vector<std::string>& out);

  const std::string& pending() const { return pending_; }
  void clearPending() { pending_.clear(); }

 private:
  std::string pending_;
  bool cr_ = false;  // the last line end seen was a carriage return
};

// Each TAB becomes blanks up to the next multiple of 8 code points.
[[nodiscard]] std::string expandTabs(std::string_view text);

// A Line of the text (cut to 4096 code points), escape-free and parsed.
[[nodiscard]] Line makeLine(std::string_view text);
[[nodiscard]] Line makeLine(std::string_view text, const base::Time& at);

}  // namespace trel::sshx
