/*
 * Turns terminal keys into edits of a single text line and draws that line. keyText recovers the
 * characters a key types, and typedText cleans them through cleanText. searchLineKey edits a UTF-8
 * query with them, while Input holds a code-point buffer with a cursor. Because cursor is a public
 * field, handleKey, insert and view first bring it back into 0..value.size(). view picks the slice
 * of characters around the cursor that fits the width, so the cursor always stays on screen.
 */
#include "ui/editor.hpp"

#include "base/text.hpp"
#include "style/width.hpp"
#include "ui/draw.hpp"
#include "ui/theme.hpp"

namespace trel::ui {
namespace {

// Code points below a blank, DEL, and the C1 range 0x80..0x9f, which a decoded rune can reach even
// though a raw UTF-8 byte in that range cannot.
bool isControl(char32_t r) { return r < 0x20 || r == 0x7f || (r >= 0x80 && r <= 0x9f); }

// Cells a character of the editor takes; a zero-width character still
// takes one, so the cursor drawn on it stays visible and nothing overflows.
int cellsOf(char32_t r) {
  const int w = style::RuneWidth(r);
  return w < 1 ? 1 : w;
}

// What the line breaks of a text become: dropped with the other control
// characters, or in a paste each one blank (a pasted list stays words).
enum class LineBreaks { kDrop, kBlank };

std::string cleanText(std::string_view text, LineBreaks breaks) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const base::DecodedRune d = base::DecodeRune(text.substr(i));
    // Each step moves at least one byte, so input that decodes to a zero size cannot stall the
    // loop.
    i += static_cast<size_t>(d.size < 1 ? 1 : d.size);
    if (breaks == LineBreaks::kBlank && (d.rune == '\r' || d.rune == '\n')) {
      // A CR LF pair also consumes its LF, so it gives one blank, not two: "a\r\nb" becomes "a b".
      if (d.rune == '\r' && i < text.size() && text[i] == '\n') ++i;
      out.push_back(' ');
    } else if (!isControl(d.rune)) {
      base::AppendRune(out, d.rune);  // an invalid byte as U+FFFD
    }
  }
  return out;
}

}  // namespace

std::string keyText(const term::Key& key) {
  // A paste always returns its own text, even when empty, so it never falls through to the
  // alt-name case.
  if (!key.text.empty() || key.paste) return key.text;
  constexpr std::string_view kAlt = "alt+";
  if (!key.alt || !base::HasPrefix(key.name, kAlt)) return "";
  const std::string_view rest = std::string_view(key.name).substr(kAlt.size());
  if (rest.empty()) return "";
  const base::DecodedRune d = base::DecodeRune(rest);
  // rest must be exactly one valid character: "alt+bc" or an invalid byte after the prefix gives
  // "".
  if (d.size != static_cast<int>(rest.size()) || d.rune == base::kRuneError) return "";
  return std::string(rest);
}

std::string typedText(const term::Key& key) {
  return cleanText(keyText(key), key.paste ? LineBreaks::kBlank : LineBreaks::kDrop);
}

void dropLastRune(std::string& s) {
  if (s.empty()) return;
  size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  s.erase(i);
}

SearchEdit searchLineKey(std::string& query, const term::Key& key) {
  const std::string& k = key.name;
  if (k == "esc") {
    query.clear();
    return SearchEdit::cancelled;
  }
  if (k == "enter") return SearchEdit::done;
  if (k == "backspace") {
    if (query.empty()) return SearchEdit::none;
    dropLastRune(query);
    return SearchEdit::erased;
  }
  // A space key that carries no text still types a blank.
  const std::string typed = k == "space" && key.text.empty() ? std::string(" ") : typedText(key);
  if (typed.empty()) return SearchEdit::none;
  query += typed;
  return SearchEdit::typed;
}

std::string Input::Value() const {
  std::string out;
  out.reserve(value.size());
  for (char32_t r : value) base::AppendRune(out, r);
  return out;
}

void Input::Set(std::string_view s) {
  value.clear();
  size_t i = 0;
  while (i < s.size()) {
    const base::DecodedRune d = base::DecodeRune(s.substr(i));
    // Unlike insert, Set keeps control characters, which is why view draws them as blanks.
    value.push_back(d.rune);
    i += static_cast<size_t>(d.size < 1 ? 1 : d.size);
  }
  cursor = static_cast<int>(value.size());
}

void Input::setValue(std::string_view s) { Set(s); }

void Input::Clear() {
  value.clear();
  cursor = 0;
}

void Input::insert(char32_t r) {
  if (isControl(r)) return;
  // Both clamps are needed because cursor is a public field that may hold any value.
  if (cursor > static_cast<int>(value.size())) cursor = static_cast<int>(value.size());
  if (cursor < 0) cursor = 0;
  value.insert(value.begin() + cursor, r);
  ++cursor;
}

void Input::insertText(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const base::DecodedRune d = base::DecodeRune(text.substr(i));
    i += static_cast<size_t>(d.size < 1 ? 1 : d.size);
    insert(d.rune);
  }
}

bool Input::handleKey(const term::Key& key) {
  const int n = static_cast<int>(value.size());
  if (cursor > n) cursor = n;
  if (cursor < 0) cursor = 0;
  if (key.paste) {
    insertText(typedText(key));
    return true;
  }
  const std::string& k = key.name;
  if (k == " " || k == "space") {
    insert(' ');
  } else if (k == "backspace") {
    if (cursor > 0) {
      value.erase(static_cast<size_t>(cursor - 1), 1);
      --cursor;
    }
  } else if (k == "delete") {
    if (cursor < n) value.erase(static_cast<size_t>(cursor), 1);
  } else if (k == "left") {
    if (cursor > 0) --cursor;
  } else if (k == "right") {
    if (cursor < n) ++cursor;
  } else if (k == "home" || k == "ctrl+a") {
    cursor = 0;
  } else if (k == "end" || k == "ctrl+e") {
    cursor = n;
  } else if (k == "ctrl+u") {
    Clear();
  } else if (k == "ctrl+w") {
    // ctrl+w first skips the blanks before the cursor, then the word before them: for "ab cd  "
    // with the cursor at 7, start goes 7→5→3, erasing "cd  " and leaving "ab " with the cursor at
    // 3.
    int start = cursor;
    while (start > 0 && value[static_cast<size_t>(start - 1)] == U' ') --start;
    while (start > 0 && value[static_cast<size_t>(start - 1)] != U' ') --start;
    value.erase(static_cast<size_t>(start), static_cast<size_t>(cursor - start));
    cursor = start;
  } else if (const std::string typed = keyText(key); !typed.empty()) {
    insertText(typed);
  } else {
    return false;
  }
  return true;
}

std::string Input::view(const Theme& th, int width) const {
  if (width < 1) return "";
  if (value.empty() && !placeholder.empty()) {
    // An empty field shows an inverse blank as the cursor, then a blank, then the placeholder cut
    // to the remaining width - 2 cells.
    return th.inverse(" ") + " " + th.muted(trunc(placeholder, width - 2 > 0 ? width - 2 : 0));
  }
  const int n = static_cast<int>(value.size());
  const int cur = cursor < 0 ? 0 : (cursor > n ? n : cursor);
  // A value loaded from the store may hold control characters; each is
  // drawn as a blank and stays in the value.
  auto shown = [&](int i) {
    if (mask) return U'\u2022';
    const char32_t c = value[static_cast<size_t>(i)];
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) ? U' ' : c;
  };

  // The first character shown: the smallest index from which the text up
  // to the cursor takes fewer than width - 1 cells, room for the cursor.
  int start = cur;
  int cells = 0;
  // The text before the cursor keeps at most width - 2 cells. With width 6, narrow characters and
  // the cursor at 10, start stops at 6 after 4 cells, so the cursor falls on the fifth cell.
  while (start > 0 && cells + cellsOf(shown(start - 1)) < width - 1) {
    cells += cellsOf(shown(start - 1));
    --start;
  }
  int end = start;
  cells = 0;
  // end takes characters from start while they fit in width cells. That always includes the
  // cursor's character, which needs at most 2 cells.
  while (end < n && cells + cellsOf(shown(end)) <= width) {
    cells += cellsOf(shown(end));
    ++end;
  }

  std::string before, under, after;
  for (int i = start; i < end; ++i) {
    std::string& to = i < cur ? before : (i == cur ? under : after);
    base::AppendRune(to, shown(i));
  }
  std::string out = before;
  // cur < end holds exactly when the cursor is on a character. At the end of the text, an inverse
  // blank stands in its place.
  if (cur < end) {
    out += th.inverse(under);
    out += after;
  } else {
    out += th.inverse(" ");
  }
  return out;
}

}  // namespace trel::ui
