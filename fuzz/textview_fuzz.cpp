// The text view, the line editor and a picker's filter on arbitrary input
// (escape sequences, invalid UTF-8, wide and combining characters, tabs):
// rows keep their widths, hits point at matching lines, and nothing typed,
// pasted or appended from outside reaches the terminal as a control.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "style/glyphs.hpp"
#include "style/profile.hpp"
#include "style/width.hpp"
#include "term/input.hpp"
#include "ui/dialog.hpp"
#include "ui/draw.hpp"
#include "ui/editor.hpp"
#include "ui/textview.hpp"
#include "ui/theme.hpp"

namespace {

namespace ui = trel::ui;

// Aborting marks the current input as a crash, so every failed property stops the run on the input
// that broke it.
void check(bool ok) {
  if (!ok) std::abort();
}

// Width in terminal cells as StyledWidth measures it, narrowed to int so it compares directly with
// the pane width w.
int cells(std::string_view s) { return static_cast<int>(trel::style::StyledWidth(s)); }

// No ESC, no C0 control (line feeds allowed between rows), no DEL, no C1.
void checkInert(std::string_view s, bool rows) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == '\n' && rows) continue;
    check(!(b < 0x20 || b == 0x7f));
    // C1 controls U+0080..U+009F are encoded in UTF-8 as 0xC2 followed by 0x80..0x9F, so checking
    // pairs that start with 0xC2 covers all of them.
    if (b == 0xc2 && i + 1 < s.size()) {
      const auto c = static_cast<unsigned char>(s[i + 1]);
      check(!(c >= 0x80 && c <= 0x9f));
    }
  }
}

// Splits on every line feed and keeps empty pieces: "a\nb\n" gives {"a", "b", ""}, and an empty
// string gives {""}.
std::vector<std::string> rowsOf(const std::string& s) {
  std::vector<std::string> rows;
  size_t start = 0;
  while (true) {
    const size_t nl = s.find('\n', start);
    rows.push_back(s.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) return rows;
    start = nl + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first four bytes choose the parameters and the rest is the text under test.
  if (size < 4) return 0;
  // w is 0..59 and h is 0..11, so both can be zero; scroll is -128..127 (a byte of 0 gives -128);
  // qlen is 0..5.
  const int w = static_cast<int>(data[0] % 60);
  const int h = static_cast<int>(data[1] % 12);
  const int scroll = static_cast<int>(data[2]) - 128;
  const size_t qlen = data[3] % 6;
  const std::string_view raw(reinterpret_cast<const char*>(data) + 4, size - 4);
  // The query is the first qlen bytes of the text, cut short when the text is shorter.
  const std::string_view query = raw.substr(0, qlen < raw.size() ? qlen : raw.size());

  (void)trel::style::SetGlyphs((data[0] & 1) != 0 ? "ascii" : "unicode");
  trel::style::SetColorProfile((data[1] & 1) != 0 ? trel::style::Profile::kAscii
                                                  : trel::style::Profile::kTrueColor);
  const ui::ThemePtr th = ui::newTheme((data[1] & 2) != 0 ? "mono" : "dark");
  // Escape sequences are checked for only under the ascii profile, since a true-colour render
  // carries escape sequences by design.
  const bool colourOff = (data[1] & 1) != 0;

  ui::TextView v;
  v.follow = (data[2] & 1) != 0;
  // The same text goes in twice, once split into rows and once whole, so both append paths see it.
  // Each stored line must then hold no control and end in no space.
  v.append(rowsOf(std::string(raw)));
  v.append(raw);
  for (const std::string& line : v.lines) {
    checkInert(line, false);
    check(line.empty() || line.back() != ' ');
  }
  v.setQuery(std::string(query));
  // Each hit must be a valid line index whose line holds the case-folded query.
  for (int hit : v.hits) {
    check(hit >= 0 && hit < static_cast<int>(v.lines.size()));
    check(ui::findFold(v.lines[static_cast<size_t>(hit)], ui::foldLower(v.query)).found);
  }
  // Scroll and jump amounts can be far out of range; the checks below require the scroll to end
  // within 0..maxScroll(h).
  v.scrollBy(scroll, h);
  v.jumpToHit(scroll, h);
  const std::string out = v.render(*th, w, h);
  if (w < 1 || h < 1) {
    check(out.empty());
  } else {
    const std::vector<std::string> rows = rowsOf(out);
    // A view with no lines renders exactly two rows; otherwise it renders h rows, each empty or
    // max(w, 2) cells wide, so w = 1 still yields 2-cell rows.
    check(static_cast<int>(rows.size()) == (v.lines.empty() ? 2 : h));
    check(v.scroll >= 0 && v.scroll <= v.maxScroll(h));
    if (!v.lines.empty()) {
      for (const std::string& row : rows) check(row.empty() || cells(row) == std::max(w, 2));
    }
    if (colourOff) checkInert(out, true);
  }

  // A paste into the editor, then a typed key carrying the same text.
  ui::Input in;
  in.mask = (data[3] & 1) != 0;
  in.handleKey(trel::term::Key{"", std::string(raw), false, true});
  in.handleKey(trel::term::Key{"x", std::string(query), false, false});
  checkInert(in.Value(), false);
  check(in.cursor >= 0 && in.cursor <= static_cast<int>(in.value.size()));
  // The cursor is forced to any position from 0 to the value's size before view: with size 3 and
  // data[2] = 7, 7 % 4 gives 3.
  in.cursor = static_cast<int>(data[2]) % (static_cast<int>(in.value.size()) + 1);
  const std::string line = in.view(*th, w);
  check(cells(line) <= std::max(w, 0));
  if (colourOff) checkInert(line, false);

  // The same text typed into a searchable picker's filter.
  std::vector<ui::PickerItem> items;
  // Every line becomes an item that uses it as key, label and description, padded to at least
  // seven items so pgdown and enter act on a non-empty list.
  for (const std::string& l : v.lines) items.push_back({l, l, l});
  while (items.size() < 7) items.push_back({"k", "label", "desc"});
  ui::Modal picker = ui::Picker("Pick", items);
  (void)ui::update(picker, trel::term::Key{"", std::string(raw), false, true});
  checkInert(std::get<ui::Picker>(picker).query, false);
  (void)ui::update(picker, trel::term::Key{"pgdown", "", false, false});
  (void)ui::update(picker, trel::term::Key{"backspace", "", false, false});
  (void)ui::view(picker, *th, w, h);
  (void)ui::update(picker, trel::term::Key{"enter", "", false, false});
  // libFuzzer expects 0 from every call.
  return 0;
}
