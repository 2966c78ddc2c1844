/*
 * Keeps the first limit bytes appended and flags any that were dropped; Take returns the text with
 * a cut note and resets both.
 */
#include "base/bounded_output.hpp"

#include <fmt/format.h>

namespace trel::base {

void BoundedOutput::Append(std::string_view s) {
  if (buf_.size() >= limit_) {
    if (!s.empty()) cut_ = true;
    return;
  }
  const size_t room = limit_ - buf_.size();
  if (s.size() > room) {
    cut_ = true;
    s = s.substr(0, room);
  }
  buf_.append(s);
}

std::string BoundedOutput::Take() {
  std::string out = std::move(buf_);
  buf_.clear();
  if (cut_) out += CutNote(limit_);
  cut_ = false;
  return out;
}

std::string BoundedOutput::CutNote(size_t limit) {
  constexpr size_t kMiB = size_t{1} << 20;
  // A limit of 4 MiB reads "4 MiB"; 1.5 MiB is not a whole multiple, so it falls back to bytes.
  if (limit >= kMiB && limit % kMiB == 0) return fmt::format("\n[output cut at {} MiB]", limit / kMiB);
  return fmt::format("\n[output cut at {} bytes]", limit);
}

}  // namespace trel::base
