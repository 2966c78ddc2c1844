// Styled runs of text as a device or a host tool sent them: the value the
// connections produce and the interface draws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/time.hpp"

namespace trel::style {

// Graphic rendition of a run of text. Colours are "#rrggbb" or empty.
struct RunStyle {
  std::string Fg;
  std::string Bg;
  bool Bold = false;
  bool Dim = false;
  bool Italic = false;
  bool Underline = false;
  bool Reverse = false;
  bool Faint = false;
  friend bool operator==(const RunStyle&, const RunStyle&) = default;
};

struct Segment {
  std::string Text;
  RunStyle SGR;
  friend bool operator==(const Segment&, const Segment&) = default;
};

// One received line: escape-free text plus its styled runs. A line with no
// styling keeps no runs: empty Segs with a non-empty Raw is one run of Raw
// in the default style (a flood of plain lines then costs no allocation
// per line); RunsOf gives the runs either way.
struct Line {
  base::Time Time;
  std::string Raw;
  std::vector<Segment> Segs;
  // Lines lost just before this one because a queue on the way was full.
  uint64_t LostBefore = 0;
  // The device ended the line with a line break. A line handed out without
  // one (the device waits after it) may be a prompt or a question; a
  // complete line never is. Lines of unknown origin count as unfinished.
  bool Complete = false;
  // The line goes on from the unfinished line handed out before it (the
  // device went on writing on the same row after a pause).
  bool Continues = false;
};

// The styled runs of a line, a plain line's one run made up from its text.
inline std::vector<Segment> RunsOf(const Line& line) {
  if (!line.Segs.empty() || line.Raw.empty()) return line.Segs;
  return {Segment{line.Raw, {}}};
}

}  // namespace trel::style
