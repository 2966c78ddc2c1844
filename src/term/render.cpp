#include "term/render.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "style/width.hpp"

namespace trel::term {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kClearToEnd = "\x1b[K";

// Bytes of the escape sequence at the front of s (s[0] is ESC), or 0 when
// it is unfinished: nothing of it may reach the terminal then, or it would
// swallow what follows.
size_t escapeLength(std::string_view s) {
  if (s.size() < 2) return 0;
  const auto c = static_cast<unsigned char>(s[1]);
  if (c == '[') {
    size_t i = 2;
    while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x20 && static_cast<unsigned char>(s[i]) <= 0x3f) ++i;
    if (i >= s.size()) return 0;
    const auto f = static_cast<unsigned char>(s[i]);
    return (f >= 0x40 && f <= 0x7e) ? i + 1 : 0;
  }
  if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {  // strings ended by BEL or ESC backslash
    for (size_t i = 2; i < s.size(); ++i) {
      if (s[i] == '\a') return i + 1;
      if (s[i] == '\x1b') return (i + 1 < s.size() && s[i + 1] == '\\') ? i + 2 : 0;
    }
    return 0;
  }
  if (c >= 0x20 && c <= 0x2f) {  // ESC ( B and the other character-set forms
    size_t i = 2;
    while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x20 && static_cast<unsigned char>(s[i]) <= 0x2f) ++i;
    if (i >= s.size()) return 0;
    const auto f = static_cast<unsigned char>(s[i]);
    return (f >= 0x30 && f <= 0x7e) ? i + 1 : i;
  }
  return 2;
}

}  // namespace

std::string ClipRow(std::string_view row, int width, int* cells) {
  std::string out;
  out.reserve(row.size());
  int w = 0;
  size_t i = 0;
  const size_t n = row.size();
  while (i < n) {
    const auto b = static_cast<unsigned char>(row[i]);
    if (b == 0x1b) {
      if (i + 1 < n) {
        const auto c = static_cast<unsigned char>(row[i + 1]);
        if (c < 0x20 || c >= 0x7f) {  // no sequence: the ESC alone is dropped
          ++i;
          continue;
        }
      }
      size_t len = escapeLength(row.substr(i));
      if (len == 0) break;
      // Only CSI sequences (styles) reach the terminal; strings (titles,
      // links, device controls) are not ours to pass on.
      if (row[i + 1] == '[') out.append(row.substr(i, len));
      i += len;
      continue;
    }
    if (b < 0x80) {
      if (b < 0x20 || b == 0x7f) {  // would move the cursor or be drawn in ways we cannot count
        ++i;
        continue;
      }
      // A run of plain ASCII in one go.
      size_t j = i + 1;
      while (j < n) {
        auto c = static_cast<unsigned char>(row[j]);
        if (c < 0x20 || c >= 0x7f) break;
        ++j;
      }
      const size_t room = width > w ? static_cast<size_t>(width - w) : 0;
      const size_t take = std::min(room, j - i);
      out.append(row.substr(i, take));
      w += static_cast<int>(take);
      if (take < j - i) break;
      i = j;
      continue;
    }
    base::DecodedRune d = base::DecodeRune(row.substr(i));
    const size_t size = d.size < 1 ? 1 : static_cast<size_t>(d.size);
    if (d.rune >= 0x80 && d.rune < 0xa0) {  // C1 controls
      i += size;
      continue;
    }
    const bool invalid = d.rune == base::kRuneError && size == 1;
    const int rw = invalid ? 1 : style::RuneWidth(d.rune);
    if (w + rw > width) break;
    if (invalid) {
      base::AppendRune(out, base::kRuneError);
    } else {
      out.append(row.substr(i, size));
    }
    w += rw;
    i += size;
  }
  if (cells != nullptr) *cells = w;
  return out;
}

void Renderer::Invalidate() { valid_ = false; }

std::string Renderer::Render(std::string_view view, int width, int height) {
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  const bool full = !valid_ || width != width_ || height != height_;
  if (full) {
    rows_.assign(static_cast<size_t>(height), std::string());
    width_ = width;
    height_ = height;
    valid_ = true;
  }
  std::string out;
  size_t pos = 0;
  bool more = true;  // the view still has rows
  for (int r = 0; r < height; ++r) {
    std::string_view src;
    if (more) {
      size_t nl = view.find('\n', pos);
      if (nl == std::string_view::npos) {
        src = view.substr(pos);
        more = false;
      } else {
        src = view.substr(pos, nl - pos);
        pos = nl + 1;
      }
    }
    int cells = 0;
    std::string clipped = ClipRow(src, width, &cells);
    auto& old = rows_[static_cast<size_t>(r)];
    if (!full && clipped == old) continue;
    if (out.empty()) out.append(kReset);  // every row starts from the plain style
    fmt::format_to(std::back_inserter(out), "\x1b[{};1H", r + 1);
    out.append(clipped);
    if (clipped.find('\x1b') != std::string::npos) out.append(kReset);
    // A full row leaves the cursor on its last cell with the wrap pending;
    // clearing from there would erase that cell.
    if (cells < width) out.append(kClearToEnd);
    old = std::move(clipped);
  }
  return out;
}

}  // namespace trel::term
