// Output kept in memory from a command whose size nobody controls: the start
// is kept up to a limit, the rest dropped, and the cut noted at the end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace trel::base {

// What a command's output may hold in memory, so that a host printing
// without end cannot exhaust ours.
inline constexpr size_t kMaxOutputKept = size_t{4} << 20;

// Collects output up to a limit: the start is kept, the rest dropped, and
// Take() notes the cut at the end ("\n[output cut at 4 MiB]").
class BoundedOutput {
 public:
  explicit BoundedOutput(size_t limit = kMaxOutputKept) : limit_(limit) {}
  void Append(std::string_view s);
  [[nodiscard]] bool Cut() const { return cut_; }
  [[nodiscard]] size_t Size() const { return buf_.size(); }
  // The kept text with the note when it was cut; the collector starts over.
  [[nodiscard]] std::string Take();
  // The note Take() adds for a cut at `limit` ("\n[output cut at 4 MiB]").
  [[nodiscard]] static std::string CutNote(size_t limit);

 private:
  size_t limit_;
  std::string buf_;
  bool cut_ = false;
};

}  // namespace trel::base
