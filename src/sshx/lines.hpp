// Turning a device's byte stream into lines: carriage returns, backspaces,
// tabs and the bounds on line and pending-line length.
#pragma once

#include <chrono>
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
  // The same cut, each completed text (tabs not yet expanded) handed to
  // sink.push(text, marks), or to sink.replaceLast(text, marks) when it
  // rewrites in place the line the sink was last given during this chunk.
  // A text is valid only during the call: it may point into the chunk.
  // The marks (kMayHaveTab, kMayHaveEscapes) are set when the text may hold
  // a tab or bytes that are not plain text; unset, it holds neither.
  template <typename Sink>
  void cut(std::string_view chunk, Sink& sink);

  static constexpr unsigned kMayHaveTab = 1;
  static constexpr unsigned kMayHaveEscapes = 2;
  static constexpr unsigned kContinues = 4;

  const std::string& pending() const { return pending_; }
  // The partial line has been handed out as it is: text that follows on
  // the same row continues it (marked kContinues).
  void clearPending() {
    pending_.clear();
    pendingMarks_ = 0;
    afterPartial_ = true;
  }
  // The marks of the partial line.
  unsigned pendingMarks() const { return pendingMarks_; }

 private:
  std::string pending_;
  unsigned pendingMarks_ = 0;
  bool cr_ = false;  // the last line end seen was a carriage return
  bool afterPartial_ = false;  // the partial line was handed out, no line end since
  // Blanks ended by a carriage return: a line if a line feed follows, an
  // erase if anything else does.
  bool blankCR_ = false;
  bool blankReplaces_ = false;  // it would rewrite the line before in place
  bool blankOverwrites_ = false;  // it came after a line a carriage return ended
  std::string blank_;
};

// The assembler's rules without its task, time given by the caller: chunks
// come in, completed lines wait in a batch that goes out at every tick (one
// every kAssembleTick) or at once when kBatchNow lines wait; at a tick a
// partial line goes out too when it looks like a prompt or has not changed
// since the previous tick. The ticker runs only while lines or a partial
// line wait: an idle session has no tick to wake for. Ticks keep their
// phase across idle spells, so a line waits no longer than with a ticker
// that never stops.
class LineAssembler {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  explicit LineAssembler(TimePoint start);

  // Splits the chunk; its lines (stamped `at`) join the batch, which is
  // moved to `out` at once when it is full.
  void Chunk(std::string_view chunk, const base::Time& at, std::vector<Line>& out);
  // Arms the ticker when something waits, then runs the tick when `now` has
  // reached it: the batch and a partial line that is due go to `out`; the
  // next tick is one period after `now`, and none once nothing waits.
  void Advance(TimePoint now, std::vector<Line>& out);
  // The end of the stream: the batch and the partial line, if any.
  void End(std::vector<Line>& out);
  // The next tick; TimePoint::max() while the ticker is stopped.
  TimePoint NextTick() const { return armed_ ? next_ : TimePoint::max(); }

 private:
  bool waiting() const { return !batch_.empty() || !split_.pending().empty(); }

  LineSplitter split_;
  std::vector<Line> batch_;
  std::string lastPartial_;  // the partial line as it was at the previous tick
  bool havePartial_ = false;
  bool armed_ = false;
  TimePoint next_;  // the next tick, or while stopped the one it would have had
};

// The text with each cursor-left move (ESC [ n D) applied: the n code
// points before it are taken back, as the blanks a device writes over its
// pager text and then steps back over.
[[nodiscard]] std::string applyCursorLeft(std::string_view text);

// Each TAB becomes blanks up to the next multiple of 8 code points.
[[nodiscard]] std::string expandTabs(std::string_view text);

// A Line of the text (cut to 4096 code points), escape-free and parsed.
[[nodiscard]] Line makeLine(std::string_view text);
[[nodiscard]] Line makeLine(std::string_view text, const base::Time& at);
// makeLine into an existing line, reusing its storage. Without `mayHaveEscapes`
// the text is known to be plain and is not looked through again.
void fillLine(Line& line, std::string_view text, const base::Time& at, bool mayHaveEscapes = true);

}  // namespace trel::sshx
