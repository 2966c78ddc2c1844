/*
 * Width-aware text tools for the terminal interface: measuring, cutting, padding, wrapping and
 * joining blocks of lines, plus bars, spark graphs and the Theme's box, kv and meter. Plain text
 * is measured with style::DisplayWidth, and text that carries escape sequences with
 * style::StyledWidth. The styled variants keep escapes intact and never leave one open where text
 * is cut. A block is a string of lines split at "\n". The join and centre functions pad lines with
 * blanks so that the blocks line up. Segments are rendered with control characters removed, tabs
 * expanded and colour added only when the colour profile is not ASCII.
 */
#include "ui/draw.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/text.hpp"
#include "style/ansi.hpp"
#include "style/glyphs.hpp"
#include "style/profile.hpp"
#include "style/textstyle.hpp"
#include "style/width.hpp"
#include "base/plaintext.hpp"
#include "ui/theme.hpp"

namespace trel::ui {
namespace {

// The reset sequence closes a styled cut so its colours do not spill into what follows.
constexpr std::string_view kReset = "\x1b[0m";

// Bytes of the character at s[i]; an undecodable byte is one character.
size_t charLen(std::string_view s, size_t i) {
  // An ASCII byte needs no decoding. A byte that cannot be decoded counts as one, so every loop
  // over characters still moves on.
  if (static_cast<unsigned char>(s[i]) < 0x80) return 1;
  const base::DecodedRune d = base::DecodeRune(s.substr(i));
  return d.size < 1 ? 1 : static_cast<size_t>(d.size);
}

int charWidth(std::string_view s, size_t i, size_t len) {
  const auto b = static_cast<unsigned char>(s[i]);
  // ASCII control bytes take no cell.
  if (b < 0x80) return (b >= 0x20 && b < 0x7f) ? 1 : 0;
  return static_cast<int>(style::DisplayWidth(s.substr(i, len)));
}

// How many bytes from s[i] on, at most max, are printable ASCII (one cell
// each); eight at a time while it lasts.
size_t printableRun(std::string_view s, size_t i, size_t max) {
  // The test runs on eight bytes at a time. Subtracting 0x20 from every byte sets the high bit of
  // a byte below 0x20; ANDing with ~v rules out bytes whose high bit was already set. XOR with
  // 0x7f turns DEL into zero, found by the same trick. A hit, even one carried in from a lower
  // byte, only stops the fast loop, and the byte loop below then decides exactly.
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  // The run is bounded both by max and by the end of s.
  const size_t end = i + std::min(max, s.size() - i);
  size_t j = i;
  while (j + 8 <= end) {
    uint64_t v;
    std::memcpy(&v, s.data() + j, 8);
    const uint64_t below20 = (v - 0x20 * kOnes) & ~v;       // a byte under 0x20 (ESC included)
    const uint64_t x = v ^ (0x7f * kOnes);
    const uint64_t is7f = (x - kOnes) & ~x;                   // a DEL
    if ((v | below20 | is7f) & kHigh) break;                  // or a byte from 0x80 up
    j += 8;
  }
  while (j < end) {
    const auto b = static_cast<unsigned char>(s[j]);
    if (b < 0x20 || b >= 0x7f) break;
    ++j;
  }
  return j - i;
}

int plainWidth(std::string_view s) { return static_cast<int>(style::DisplayWidth(s)); }
int styledWidth(std::string_view s) { return static_cast<int>(style::StyledWidth(s)); }

void appendBlanks(std::string& out, int n) {
  if (n > 0) out.append(static_cast<size_t>(n), ' ');
}

void appendRepeat(std::string& out, std::string_view piece, int n) {
  for (int i = 0; i < n; ++i) out += piece;
}

// The lines of s split at every "\n" (an empty s is one empty line).
std::vector<std::string_view> splitAll(std::string_view s) {
  // A trailing "\n" yields a final empty line: "a\n" gives "a" and "".
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    const size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

// s without the unfinished escape sequences at its end, which would take
// in the blanks appended after them; they draw nothing.
std::string_view closedPrefix(std::string_view s) {
  while (true) {
    const size_t esc = s.rfind('\x1b');
    // Only the last ESC is tested each round; the loop repeats in case an earlier open escape is
    // exposed once a later one is removed.
    if (esc == std::string_view::npos || !style::EscapeOpen(s, esc)) return s;
    s = s.substr(0, esc);
  }
}

// Tabs as blanks up to the next stop of 8 cells, counted from the start of
// the line (col cells lie before text): a raw tab moves the terminal's
// cursor by an amount no width counts.
std::string expandTabs(std::string text, int col) {
  if (text.find('\t') == std::string::npos) return text;
  constexpr int kTabStop = 8;
  std::string out;
  out.reserve(text.size() + kTabStop);
  size_t start = 0;
  while (true) {
    const size_t tab = text.find('\t', start);
    const std::string_view piece = std::string_view(text).substr(start, tab - start);
    out += piece;
    col += static_cast<int>(style::DisplayWidth(piece));
    if (tab == std::string::npos) return out;
    // The blanks run to the next multiple of 8: at column 3 a tab becomes 5 blanks, and at column
    // 8 it becomes a full 8.
    const int blanks = kTabStop - col % kTabStop;
    out.append(static_cast<size_t>(blanks), ' ');
    col += blanks;
    start = tab + 1;
  }
}

// A fraction that is a number, else 0.
double finiteOr0(double x) { return std::isfinite(x) ? x : 0.0; }

// Parts are taken in order and empty parts are skipped without a separator. It stops at the first
// part that does not fit, so smaller parts after it are not tried. With sep " · " (3 cells), n =
// 10 and parts "abc", "defg", "h": 3 + 7 = 10 fits, and "h" would make 14.
std::string fit(std::string_view sep, int n, const std::vector<std::string>& parts, int (*measure)(std::string_view)) {
  std::string out;
  int used = 0;
  bool first = true;
  const int sepWidth = measure(sep);
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    const int w = (first ? 0 : sepWidth) + measure(part);
    if (used + w > n) break;
    if (!first) out += sep;
    out += part;
    used += w;
    first = false;
  }
  return out;
}

}  // namespace

int width(std::string_view s) {
  // For a block, the width is that of its widest line.
  if (s.find('\n') == std::string_view::npos) return styledWidth(s);
  int widest = 0;
  for (std::string_view line : splitAll(s)) widest = std::max(widest, styledWidth(line));
  return widest;
}

std::string trunc(std::string_view s, int n) {
  if (n < 1) return {};
  if (plainWidth(s) <= n) return std::string(s);
  const std::string& ellipsis = style::ActiveGlyphs().Ellipsis;
  const int e = plainWidth(ellipsis);
  // The ellipsis is added only when at least one cell of text remains beside it. With n = 5 and a
  // one-cell glyph, 4 cells of text remain; when n is no wider than the glyph, the text is cut
  // bare.
  const bool withGlyph = n - e > 0;
  const int budget = withGlyph ? n - e : n;
  int used = 0;
  size_t i = 0;
  while (i < s.size()) {
    const size_t len = charLen(s, i);
    const int w = charWidth(s, i, len);
    // A wide character that would overrun stops the cut, so the result may fall a cell short of
    // the budget.
    if (used + w > budget) break;
    used += w;
    i += len;
  }
  std::string out(s.substr(0, i));
  if (withGlyph) out += ellipsis;
  return out;
}

std::string pad(std::string_view s, int n) {
  if (n < 1) return {};
  std::string out = trunc(s, n);
  // Blanks make up whatever trunc left short, including the cell a wide character could not use.
  appendBlanks(out, n - plainWidth(out));
  return out;
}

std::string padLeft(std::string_view s, int n) {
  if (n < 1) return {};
  std::string cut = trunc(s, n);
  std::string out;
  appendBlanks(out, n - plainWidth(cut));
  out += cut;
  return out;
}

std::string fitParts(std::string_view sep, int n, const std::vector<std::string>& parts) {
  return fit(sep, n, parts, plainWidth);
}

std::string fitStyled(std::string_view sep, int n, const std::vector<std::string>& parts) {
  return fit(sep, n, parts, styledWidth);
}

std::pair<int, int> listWindow(int cursor, int total, int height) {
  // The cursor sits in the middle of the window unless that would pass an end. With total 50 and
  // height 10, cursor 20 gives 15 to 25, and cursor 48 gives 43, clamped to 40 to 50.
  if (height < 1 || total < 1) return {0, 0};
  if (total <= height) return {0, total};
  int start = cursor - height / 2;
  start = std::min(std::max(start, 0), total - height);
  return {start, start + height};
}

std::string safeTruncStyled(std::string_view s, int n) {
  // Everything before the stop is copied as it is, so one pass finds the
  // stop and one copy takes the bytes.
  bool escaped = false;
  // Escapes take no cell and are copied through. Printable ASCII is skipped in runs, other
  // characters one at a time.
  int used = 0;
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == 0x1b) {
      const size_t len = style::EscapeLen(s, i);
      // An unfinished escape at the very end is dropped along with everything after the cut.
      if (i + len == s.size() && style::EscapeOpen(s, i)) break;  // unfinished: it would swallow the reset
      escaped = true;
      i += len;
      continue;
    }
    if (b >= 0x20 && b < 0x7f) {
      // Checked before the run, because a run with a budget of 0 would advance nothing and the
      // loop would never end.
      if (used >= n) break;
      const size_t run = printableRun(s, i, static_cast<size_t>(n - used));
      used += static_cast<int>(run);
      i += run;
      continue;
    }
    const size_t len = charLen(s, i);
    const int w = charWidth(s, i, len);
    if (used + w > n) break;
    used += w;
    i += len;
  }
  // With colour on the reset always closes the text; with colour off plain
  // text must stay free of escape bytes.
  const bool reset = escaped || style::ColorProfile() != style::Profile::kAscii;
  std::string out;
  out.reserve(i + (reset ? kReset.size() : 0));
  out.append(s.substr(0, i));
  if (reset) out += kReset;
  return out;
}

std::string padStyled(std::string_view s, int n) {
  if (n < 1) return {};
  int w = styledWidth(s);
  std::string out;
  if (w > n) {
    out = safeTruncStyled(s, n);
    // The width is measured again because the cut can end a cell short of n.
    w = styledWidth(out);
  } else {
    s = closedPrefix(s);
    out.reserve(s.size() + static_cast<size_t>(n - w));
    out = s;
  }
  appendBlanks(out, n - w);
  return out;
}

namespace {

// Declared here so the public wrappers can come before the definition.
std::string renderRuns(std::span<const style::Segment> segments, int n, std::string_view defaultFg);

}  // namespace

std::string renderSegments(const std::vector<style::Segment>& segments, int n, std::string_view defaultFg) {
  return renderRuns(segments, n, defaultFg);
}

std::string renderLineRuns(const style::Line& line, int n, std::string_view defaultFg) {
  // Raw is used only when there are no parsed segments and it has text; it is then drawn as one
  // unstyled segment.
  if (!line.Segs.empty() || line.Raw.empty()) return renderRuns(line.Segs, n, defaultFg);
  const style::Segment one{line.Raw, {}};
  return renderRuns(std::span<const style::Segment>(&one, 1), n, defaultFg);
}

namespace {

std::string renderRuns(std::span<const style::Segment> segments, int n, std::string_view defaultFg) {
  if (n < 1) return {};
  const bool colourOff = style::ColorProfile() == style::Profile::kAscii;
  std::string out;
  int used = 0;
  for (const style::Segment& seg : segments) {
    if (used >= n) break;
    // Parsed runs hold no ESC, but a C1 control in its UTF-8 form would
    // still act as one on some terminals.
    std::string text = expandTabs(base::PlainText(seg.Text), used);
    // Tabs were expanded from the cells already used, so tab stops line up with the start of the
    // line. A segment that overruns the budget is cut with an ellipsis, and later segments are
    // then skipped.
    if (plainWidth(text) > n - used) text = trunc(text, n - used);
    used += plainWidth(text);
    // With colour off the text is written without any escape bytes.
    if (colourOff) {
      out += text;
      continue;
    }
    style::TextStyle st = style::DisplayStyle(seg.SGR);
    // The default foreground goes only to segments that name none and are not reversed.
    if (seg.SGR.Fg.empty() && !seg.SGR.Reverse && !defaultFg.empty()) st.Fg = std::string(defaultFg);
    out += style::Render(st, text);
  }
  return out;
}

}  // namespace

std::vector<std::string> wrap(std::string_view text, int n) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  // Unlike wrapMessage, base::Fields collapses each run of blanks into one, and widths here count
  // escapes as zero width.
  const std::vector<std::string_view> lines = splitAll(text);
  std::vector<std::string> out;
  // Below 5 cells the lines come back unwrapped.
  if (n < 5) {
    out.assign(lines.begin(), lines.end());
    return out;
  }
  for (std::string_view line : lines) {
    const std::vector<std::string_view> words = base::Fields(line);
    if (words.empty()) {
      out.emplace_back();
      continue;
    }
    std::string current(words[0]);
    int cw = styledWidth(current);
    for (size_t k = 1; k < words.size(); ++k) {
      const int ww = styledWidth(words[k]);
      // A word wider than n is not split; it gets a row of its own.
      if (cw + 1 + ww > n) {
        out.push_back(std::move(current));
        current.assign(words[k]);
        cw = ww;
      } else {
        current += ' ';
        current += words[k];
        cw += 1 + ww;
      }
    }
    out.push_back(std::move(current));
  }
  return out;
}

std::string centerBlock(std::string_view s, int w, int h) {
  const std::vector<std::string_view> lines = splitAll(s);
  int widest = 0;
  for (std::string_view line : lines) widest = std::max(widest, styledWidth(line));
  // Every line is shifted by the same amount, so the block keeps its inner alignment. With w 80
  // and a widest line of 40, each line starts after 20 blanks; nothing is added below or to the
  // right.
  const int left = std::max(0, (w - widest) / 2);
  const int top = std::max(0, (h - static_cast<int>(lines.size())) / 2);
  std::string out(static_cast<size_t>(top), '\n');
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    appendBlanks(out, left);
    out += lines[i];
  }
  return out;
}

std::string joinHorizontal(const std::vector<std::string>& blocks) {
  if (blocks.empty()) return {};
  if (blocks.size() == 1) return blocks[0];
  std::vector<std::vector<std::string_view>> lines;
  std::vector<int> widths;
  size_t height = 0, bytes = 0;
  for (const std::string& b : blocks) {
    lines.push_back(splitAll(b));
    int widest = 0;
    for (std::string_view l : lines.back()) widest = std::max(widest, styledWidth(l));
    widths.push_back(widest);
    height = std::max(height, lines.back().size());
    bytes += b.size();
  }
  std::string out;
  out.reserve(bytes + height * 16);
  for (size_t row = 0; row < height; ++row) {
    if (row > 0) out += '\n';
    for (size_t j = 0; j < lines.size(); ++j) {
      // A block with fewer lines adds empty lines, and every piece is padded to its block's widest
      // line, so each block starts at the same column on every row.
      const std::string_view l = row < lines[j].size() ? lines[j][row] : std::string_view();
      out += l;
      appendBlanks(out, widths[j] - styledWidth(l));
    }
  }
  return out;
}

std::string joinVertical(const std::vector<std::string>& blocks) {
  if (blocks.empty()) return {};
  if (blocks.size() == 1) return blocks[0];
  std::vector<std::string_view> lines;
  std::vector<int> lineWidths;
  int widest = 0;
  size_t bytes = 0;
  for (const std::string& b : blocks) {
    for (std::string_view l : splitAll(b)) {
      lines.push_back(l);
      lineWidths.push_back(styledWidth(l));
      widest = std::max(widest, lineWidths.back());
    }
    // One more byte per block for the newline that joins it to the next.
    bytes += b.size() + 1;
  }
  std::string out;
  out.reserve(bytes + lines.size() * 8);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
    // Each line is padded to the widest line across all blocks, so the result is a rectangle.
    appendBlanks(out, widest - lineWidths[i]);
  }
  return out;
}

std::string bar(double fraction, int n) {
  if (n < 1) return {};
  const style::Glyphs& g = style::ActiveGlyphs();
  // NaN and infinities count as 0, and the fraction is then held to 0..1.
  const double f = std::clamp(finiteOr0(fraction), 0.0, 1.0);
  const double b = f * n;
  const int full = std::min(static_cast<int>(b), n);
  std::string out;
  out.reserve(static_cast<size_t>(n) * g.BarFull.size());
  appendRepeat(out, g.BarFull, full);
  if (full == n) return out;
  // Part of a cell is drawn in eighths. With n = 10 and 0.37, b = 3.7 gives 3 full cells and step
  // int(5.6) = 5; dashes fill what is left after the partial glyph's code points.
  const int step = std::clamp(static_cast<int>(8 * (b - full)), 0, 7);
  const std::string& partial = g.BarPartial[static_cast<size_t>(step)];
  out += partial;
  appendRepeat(out, "-", n - full - static_cast<int>(base::CodePoints(partial)));
  return out;
}

std::string sparkGraph(std::span<const double> values, double lo, double hi, int n) {
  if (n < 1 || values.empty()) return {};
  // Only the newest n values are drawn.
  if (values.size() > static_cast<size_t>(n)) values = values.subspan(values.size() - static_cast<size_t>(n));
  const style::Glyphs& g = style::ActiveGlyphs();
  // A flat or reversed range uses lo + 1 as the top, which avoids dividing by zero.
  const double top = lo < hi ? hi : lo + 1;
  std::string out;
  out.reserve(values.size() * g.Spark[0].size());
  for (double v : values) {
    const double x = std::clamp(finiteOr0((v - lo) / (top - lo)), 0.0, 1.0);
    // The scale of 7.999 maps the top value to index 7, not 8. With lo 0 and hi 100, a value of 50
    // gives 3.9995, which is index 3.
    const int idx = std::clamp(static_cast<int>(x * 7.999), 0, 7);
    out += g.Spark[static_cast<size_t>(idx)];
  }
  return out;
}

std::string hostText(std::string_view s) { return base::PlainText(style::StripANSI(s)); }

std::string oneLine(std::string_view s) {
  // The common name has no control byte at all: no copy beyond the result.
  if (std::none_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }) &&
      s.find('\xc2') == std::string_view::npos) {
    // With no control byte and no 0xC2 byte (the UTF-8 lead byte of the C1 controls), the text is
    // returned as it stands.
    return std::string(s);
  }
  std::string one(s);
  for (char& c : one) {
    // Whitespace controls become blanks before the text goes through hostText.
    if (c == '\n' || c == '\r' || c == '\t' || c == '\v' || c == '\f') c = ' ';
  }
  return hostText(one);
}

std::vector<std::string_view> outputTail(std::string_view out, int rows, int back) {
  while (!out.empty() && out.back() == '\n') out.remove_suffix(1);
  // Trailing newlines were dropped, so the output has no empty final line.
  std::vector<std::string_view> lines;
  if (out.empty()) return lines;
  for (size_t start = 0;;) {
    const size_t nl = out.find('\n', start);
    lines.push_back(out.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  const int total = static_cast<int>(lines.size());
  const int from = std::max(0, total - std::max(back, 0) - std::max(rows, 0));
  const int to = std::min(total, from + std::max(rows, 0));
  return {lines.begin() + from, lines.begin() + to};
}

std::string Theme::box(std::string_view title, std::string_view subtitle, std::string_view body, int w, int h,
                       Focus focus) const {
  // A box smaller than 4 by 2 draws nothing.
  if (w < 4 || h < 2) return {};
  const style::Glyphs& g = style::ActiveGlyphs();
  const Paint& edge = focus == Focus::On ? edgeOn_ : edgeOff_;

  std::string titlePart;
  if (!title.empty()) {
    titlePart = " " + strong(trunc(title, std::max(w - 6, 0))) + " ";
    if (!subtitle.empty()) {
      // The subtitle gets the cells left after the title, less 4.
      titlePart += muted(trunc(subtitle, std::max(w - width(titlePart) - 4, 0)));
      titlePart += ' ';
    }
  }
  const std::string v = edge(g.V);
  std::string out;
  out.reserve(static_cast<size_t>(h) * (static_cast<size_t>(w) * 2 + 64));

  out += edge(g.TL);
  out += titlePart;
  std::string run;
  // The top edge is filled with H up to w cells after the title, so the box is w + 2 cells wide
  // counting its corners.
  appendRepeat(run, g.H, std::max(w - width(titlePart), 0));
  run += g.TR;
  out += edge(run);

  const std::vector<std::string_view> lines = splitAll(body);
  // The body gets h - 2 rows, each filled to w cells by fill. Extra body lines are dropped and
  // missing ones are blank.
  for (int row = 0; row < h - 2; ++row) {
    out += '\n';
    out += v;
    out += fill(static_cast<size_t>(row) < lines.size() ? lines[static_cast<size_t>(row)] : std::string_view(), w);
    out += v;
  }

  out += '\n';
  run = g.BL;
  appendRepeat(run, g.H, w);
  run += g.BR;
  out += edge(run);
  return out;
}

std::string Theme::kv(std::string_view label, std::string_view value, int lw, int vw) const {
  // The label is padded to lw cells and the value to vw cells, after a two-blank indent.
  return "  " + muted(pad(label, lw)) + " " + text(pad(trunc(value, vw), vw));
}

std::string Theme::meter(std::string_view label, double fraction, std::string_view valueText, Level level, int lw,
                         int bw, int vw) const {
  // The level's paint colours both the bar and its value text.
  const Paint& state = paintOf(level);
  return "  " + muted(pad(label, lw)) + " " + state(bar(fraction, bw)) + "  " + state(pad(valueText, vw));
}

}  // namespace trel::ui
