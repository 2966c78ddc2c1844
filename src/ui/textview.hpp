// A scrollable, searchable pane of plain text lines that can follow its
// newest line: tool output and unit status or journal text.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace trel::ui {

class Theme;

// Most lines a text view keeps; older ones are dropped first.
inline constexpr size_t kTextViewMaxLines = 20000;
// Shortest query, in bytes, that searches.
inline constexpr size_t kMinQueryBytes = 2;

struct TextView {
  std::deque<std::string> lines;  // oldest first
  int scroll = 0;                 // lines above the newest; 0 puts the newest on the bottom row
  bool follow = false;            // appending returns the view to the newest line
  std::string query;              // searches from kMinQueryBytes bytes on
  std::vector<int> hits;          // indices into lines of the lines holding query, ascending
  int hitIdx = 0;                 // the current hit, an index into hits

  // Adds lines at the end. Text from outside is made plain first (escape
  // sequences and control characters removed, so nothing reaches the
  // terminal), cut of trailing carriage returns, tabs and blanks, and inner
  // tabs expanded to blanks.
  void append(const std::vector<std::string>& add);
  void append(std::string_view line);
  // clear, then append.
  void set(const std::vector<std::string>& add);
  // No lines, scroll 0, following, no query and no hits (hitIdx stays).
  void clear();
  // Rebuilds hits from query.
  void recompute();
  void setQuery(std::string q);
  // Moves to the next (+1) or previous (-1) hit, wrapping, and scrolls it
  // to the middle of a pane of rows rows.
  void jumpToHit(int step, int rows);
  // A positive step moves toward the newest line, a negative one back, no
  // further than the oldest line on the top row of a pane of rows rows.
  void scrollBy(int step, int rows);
  // The lines that do not fit in rows rows, at least 0.
  int maxScroll(int rows) const;
  // The visible rows joined by "\n", each exactly width cells, the scroll
  // taken as far as the lines allow.
  std::string render(const Theme& th, int width, int height) const;
};

// Where the first match of a lower-cased query lies in line, ignoring case:
// byte offset and length in line itself, whatever lower-casing does to byte
// lengths. found is false when there is none.
struct FoldMatch {
  bool found = false;
  size_t pos = 0;
  size_t len = 0;
};
FoldMatch findFold(std::string_view line, std::string_view lowerQuery);
// The lower-cased form findFold compares with.
std::string foldLower(std::string_view s);

}  // namespace trel::ui
