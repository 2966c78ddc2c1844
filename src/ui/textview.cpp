#include "ui/textview.hpp"

#include <utf8proc.h>

#include <climits>
#include <utility>

#include "base/text.hpp"
#include "ui/draw.hpp"
#include "ui/theme.hpp"

namespace trel::ui {
namespace {

// Appends the lower-cased form of s to out. When starts and ends are given,
// each byte written records the byte span of the character of s it came
// from, so a match in the lower-cased copy maps back to whole characters of
// s. Invalid bytes are copied unchanged, one for one.
void lowerInto(std::string_view s, std::string& out, std::vector<size_t>* starts,
               std::vector<size_t>* ends) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t n = 1;
    const size_t before = out.size();
    if (b < 0x80) {
      out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b + ('a' - 'A')) : static_cast<char>(b));
    } else {
      const base::DecodedRune d = base::DecodeRune(s.substr(i));
      if (d.rune == base::kRuneError && d.size <= 1) {
        out.push_back(static_cast<char>(b));
      } else {
        n = static_cast<size_t>(d.size);
        base::AppendRune(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(d.rune))));
      }
    }
    if (starts != nullptr) {
      for (size_t k = before; k < out.size(); ++k) {
        starts->push_back(i);
        ends->push_back(i + n);
      }
    }
    i += n;
  }
}

bool asciiOnly(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// line cut of its trailing carriage returns, tabs and blanks.
std::string_view trimTail(std::string_view line) {
  size_t n = line.size();
  while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\t' || line[n - 1] == ' ')) --n;
  return line.substr(0, n);
}

// Tabs inside a line become blanks up to the next stop of 8 cells: a raw
// tab would move the terminal's cursor by an amount no width counts, and
// the row would spill past its pane.
constexpr int kTabStop = 8;
std::string expandTabs(std::string_view line) {
  if (line.find('\t') == std::string_view::npos) return std::string(line);
  std::string out;
  out.reserve(line.size() + kTabStop);
  int col = 0;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == '\t') {
      const int n = kTabStop - col % kTabStop;
      out.append(static_cast<size_t>(n), ' ');
      col += n;
      ++i;
      continue;
    }
    const base::DecodedRune d = base::DecodeRune(line.substr(i));
    const size_t len = static_cast<size_t>(d.size < 1 ? 1 : d.size);
    out.append(line.substr(i, len));
    col += width(line.substr(i, len));
    i += len;
  }
  return out;
}

// An outside line as the view keeps it.
std::string viewLine(std::string_view raw) { return expandTabs(trimTail(hostText(raw))); }

}  // namespace

std::string foldLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  lowerInto(s, out, nullptr, nullptr);
  return out;
}

FoldMatch findFold(std::string_view line, std::string_view lowerQuery) {
  FoldMatch m;
  if (lowerQuery.empty()) return m;
  if (asciiOnly(line)) {
    // Byte for byte: ASCII lower-casing keeps every offset.
    std::string low = foldLower(line);
    const size_t at = low.find(lowerQuery);
    if (at == std::string::npos) return m;
    return FoldMatch{true, at, lowerQuery.size()};
  }
  std::string low;
  low.reserve(line.size());
  std::vector<size_t> starts, ends;
  lowerInto(line, low, &starts, &ends);
  const size_t at = low.find(lowerQuery);
  if (at == std::string::npos) return m;
  const size_t first = starts[at];
  const size_t last = ends[at + lowerQuery.size() - 1];
  return FoldMatch{true, first, last - first};
}

void TextView::append(std::string_view line) {
  lines.push_back(viewLine(line));
  if (lines.size() > kTextViewMaxLines) lines.pop_front();
  if (!query.empty()) recompute();
  if (follow) scroll = 0;
}

void TextView::append(const std::vector<std::string>& add) {
  for (const std::string& line : add) {
    lines.push_back(viewLine(line));
  }
  while (lines.size() > kTextViewMaxLines) lines.pop_front();
  if (!query.empty()) recompute();
  if (follow) scroll = 0;
}

void TextView::set(const std::vector<std::string>& add) {
  clear();
  append(add);
}

void TextView::clear() {
  lines.clear();
  scroll = 0;
  follow = true;
  query.clear();
  hits.clear();
}

void TextView::recompute() {
  hits.clear();
  if (query.size() < kMinQueryBytes) return;
  const std::string q = foldLower(query);
  std::string low;
  for (size_t i = 0; i < lines.size(); ++i) {
    low.clear();
    lowerInto(lines[i], low, nullptr, nullptr);
    if (low.find(q) != std::string::npos) hits.push_back(static_cast<int>(i));
  }
  if (!hits.empty()) hitIdx = 0;
}

void TextView::setQuery(std::string q) {
  query = std::move(q);
  recompute();
}

void TextView::jumpToHit(int step, int rows) {
  if (hits.empty()) return;
  // A hit index from before the last recompute is reduced first, so the
  // step cannot overflow and the result is always a valid hit.
  const int n = static_cast<int>(hits.size());
  hitIdx = wrapIndex(wrapIndex(hitIdx, n) + wrapIndex(step, n), n);
  const int line = hits[static_cast<size_t>(hitIdx)];
  // Kept within what the view can draw, as scrolling keeps it: a hit near
  // the top puts the oldest line at the top, not beyond it.
  scroll = std::clamp(static_cast<int>(lines.size()) - line - rows / 2, 0, maxScroll(rows));
  follow = false;
}

void TextView::scrollBy(int step, int rows) {
  if (lines.empty()) return;
  const long long s = std::min(static_cast<long long>(scroll), static_cast<long long>(maxScroll(rows))) - step;
  if (s > 0) {
    scroll = static_cast<int>(std::min(s, static_cast<long long>(maxScroll(rows))));
    follow = false;
  } else {
    scroll = 0;
    follow = true;
  }
}

int TextView::maxScroll(int rows) const {
  const long long m = static_cast<long long>(lines.size()) - rows;
  return m < 0 ? 0 : static_cast<int>(m);
}

std::string TextView::render(const Theme& th, int width, int height) const {
  if (width < 1 || height < 1) return "";
  const int off = std::clamp(scroll, 0, maxScroll(height));
  if (lines.empty()) return "\n  " + th.faint("nothing yet");

  const int n = static_cast<int>(lines.size());
  int end = n - off;
  if (end < 0) end = 0;
  if (end > n) end = n;
  int start = end - height;
  if (start < 0) start = 0;

  const int cells = width - 2;
  const bool searching = query.size() >= kMinQueryBytes;
  const std::string q = searching ? foldLower(query) : std::string();
  std::string out;
  int rows = 0;
  for (int i = start; i < end; ++i, ++rows) {
    if (rows > 0) out += '\n';
    const std::string& line = lines[static_cast<size_t>(i)];
    out += "  ";
    const FoldMatch m = searching ? findFold(line, q) : FoldMatch{};
    if (m.found) {
      std::string marked(line.substr(0, m.pos));
      marked += th.inverse(std::string_view(line).substr(m.pos, m.len));
      marked += std::string_view(line).substr(m.pos + m.len);
      out += padStyled(safeTruncStyled(marked, cells), cells);
    } else {
      out += padStyled(th.text(trunc(line, cells)), cells);
    }
  }
  for (; rows < height; ++rows) {
    if (rows > 0) out += '\n';
  }
  return out;
}

}  // namespace trel::ui
