// Drawing helpers every screen shares: measuring, cutting and padding by
// display width, word wrap, centring, bars and sparklines. Widths are cells
// (wide characters 2, combining ones 0); in styled text escape sequences
// count nothing. Glyphs come from the active glyph set. The drawings that
// need colours (box, kv, meter) are operations of Theme (theme.hpp).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "style/runs.hpp"

namespace trel::ui {

// Cells of s, escape sequences not counted; the widest line when s holds
// several.
int width(std::string_view s);

// Plain text (no escape sequences):
// s cut to at most n cells, ending in the Ellipsis glyph when cut and there
// is room for it; empty for n < 1.
std::string trunc(std::string_view s, int n);
// trunc, then blanks after it (pad) or in front (padLeft) up to exactly n
// cells; empty for n < 1.
std::string pad(std::string_view s, int n);
std::string padLeft(std::string_view s, int n);
// As many leading non-empty parts as fit in n cells, joined by sep.
std::string fitParts(std::string_view sep, int n, const std::vector<std::string>& parts);
// The visible rows [start, end) of a list of total rows with the cursor
// kept in the middle; (0, 0) for an empty list or no room.
std::pair<int, int> listWindow(int cursor, int total, int height);

// Styled text (may hold SGR sequences):
// As fitParts, measuring escape-aware widths.
std::string fitStyled(std::string_view sep, int n, const std::vector<std::string>& parts);
// s cut to at most n cells without breaking an escape sequence, then the
// reset sequence. With colour off the reset is added only when the result
// holds an escape sequence, so plain text stays plain.
std::string safeTruncStyled(std::string_view s, int n);
// s cut (safeTruncStyled) when wider than n, then blanks up to exactly n
// cells; empty for n < 1.
std::string padStyled(std::string_view s, int n);
// One line of a device's styled runs within n cells (not padded). Runs with
// neither a colour nor reverse get defaultFg (empty: the terminal's own).
// Tabs become blanks to the next stop of 8 cells; C1 controls are dropped.
std::string renderSegments(const std::vector<style::Segment>& segments, int n, std::string_view defaultFg);
// renderSegments over a line's runs, a plain line's text as one run.
std::string renderLineRuns(const style::Line& line, int n, std::string_view defaultFg);
// Word wrap to n cells (n < 5: the lines as they are); a word wider than n
// stands alone, uncut. At least one line.
std::vector<std::string> wrap(std::string_view text, int n);
// s placed in the middle of a w × h area: blank lines above, blanks before
// each line, nothing to the right or below.
std::string centerBlock(std::string_view s, int w, int h);

// Blocks of lines side by side, tops aligned: each block's lines padded to
// its widest line, shorter blocks given blank lines at the bottom.
std::string joinHorizontal(const std::vector<std::string>& blocks);
// Blocks one above the other, left-aligned: every line padded to the widest.
std::string joinVertical(const std::vector<std::string>& blocks);

// Exactly n cells: full cells, one partial step or none, then hyphens. A
// fraction outside 0..1 is clamped; NaN and infinities count as 0.
std::string bar(double fraction, int n);
// One Spark glyph per value for the last n values, scaled from lo to hi (to
// lo + 1 when hi ≤ lo). NaN and infinite values draw the lowest step.
std::string sparkGraph(std::span<const double> values, double lo, double hi, int n);

// Text from a device or host (service status, journals, tool output, SSIDs,
// history output) made safe to draw: escape sequences removed, then every
// control character but the tab (C0, DEL, C1, so CR, BEL and line feeds
// too): one line, so split a text into its lines first.
std::string hostText(std::string_view s);
// A one-line text from the store or from outside (names, hosts, categories,
// commands, settings values) made safe to draw in its row: line breaks and
// tabs become blanks, then hostText. What is stored stays as it was.
std::string oneLine(std::string_view s);
// The lines of a command's output that a pane of `rows` lines shows when
// scrolled `back` lines up from the end: trailing line feeds dropped, split
// at line feeds, never before the first line. Views into out.
std::vector<std::string_view> outputTail(std::string_view out, int rows, int back);

// x mod m in 0..m-1 for every x (m > 0), for indexes that wrap both ways.
inline int wrapIndex(int x, int m) {
  if (m <= 0) return 0;
  const int r = x % m;
  return r < 0 ? r + m : r;
}

}  // namespace trel::ui
