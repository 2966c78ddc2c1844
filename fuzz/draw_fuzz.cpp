// The drawing helpers on arbitrary text (escape sequences, invalid UTF-8,
// wide and combining characters): every result keeps its width bound, and
// text that went through the plain-text path draws no escape of its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "style/glyphs.hpp"
#include "style/profile.hpp"
#include "style/width.hpp"
#include "ui/draw.hpp"
#include "ui/textview.hpp"
#include "ui/theme.hpp"

namespace {

using trel::style::Profile;
using trel::style::StyledWidth;
namespace ui = trel::ui;

void check(bool ok) {
  if (!ok) std::abort();
}

int cells(std::string_view s) { return static_cast<int>(StyledWidth(s)); }

// Nothing a terminal would act on: no ESC, C0 control but tab (and the line
// feeds between rows where noted), DEL, or C1 control in its UTF-8 form.
void checkInert(std::string_view s, bool rows) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == '\n' && rows) continue;
    check(!((b < 0x20 && b != '\t') || b == 0x7f));
    if (b == 0xc2 && i + 1 < s.size()) {
      const auto c = static_cast<unsigned char>(s[i + 1]);
      check(!(c >= 0x80 && c <= 0x9f));
    }
  }
}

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

// Width bounds of the styled helpers on text that may hold anything.
void checkBounds(const ui::Theme& th, std::string_view text, std::string_view title, int n, int w, int h) {
  const std::string cut = ui::safeTruncStyled(text, n);
  check(cells(cut) <= std::max(n, 0));
  const std::string padded = ui::padStyled(text, n);
  check(cells(padded) == std::max(n, 0));

  for (const std::string& line : ui::wrap(text, n)) {
    // Only a single word wider than n may stand out, never a joined line.
    check(n < 5 || cells(line) <= n || trel::base::Fields(line).size() <= 1);
  }

  const std::string box = th.box(title, title, text, w, h, ui::focusWhen((n & 1) != 0));
  if (w < 4 || h < 2) {
    check(box.empty());
  } else {
    const std::vector<std::string> rows = rowsOf(box);
    check(static_cast<int>(rows.size()) == h);
    for (const std::string& row : rows) check(cells(row) == w + 2);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int n = static_cast<int>(data[0] % 48) - 2;  // a few negative widths too
  const int w = static_cast<int>(data[1] % 40);
  const int h = static_cast<int>(data[2] % 8);
  const uint8_t mode = data[1] ^ data[2];
  const std::string_view raw(reinterpret_cast<const char*>(data) + 3, size - 3);

  (void)trel::style::SetGlyphs((mode & 1) != 0 ? "ascii" : "unicode");
  static const char* const kThemes[] = {"dark", "nord", "mono", "paper"};
  trel::style::SetColorProfile((mode & 2) != 0 ? Profile::kANSI : Profile::kTrueColor);
  const ui::ThemePtr th = ui::newTheme(kThemes[(mode >> 2) & 3]);

  // Titles are plain text by contract: they come through the plain path.
  const std::string plain = ui::hostText(raw);
  checkInert(plain, false);
  checkBounds(*th, raw, plain, n, w, h);
  checkBounds(*th, plain, plain, n, w, h);

  // With colour off, plain input draws plain output: nothing from outside
  // and nothing of our own acts on the terminal.
  trel::style::SetColorProfile(Profile::kAscii);
  const ui::ThemePtr off = ui::newTheme(kThemes[(mode >> 2) & 3]);
  checkInert(ui::safeTruncStyled(plain, n), false);
  checkInert(ui::padStyled(plain, n), false);
  for (const std::string& line : ui::wrap(plain, n)) checkInert(line, false);
  checkInert(off->box(plain, plain, plain, w, h, ui::Focus::On), true);
  checkInert(off->kv(plain, plain, n, w), false);
  checkBounds(*off, plain, plain, n, w, h);

  // The text view's append is the other way in for outside text.
  ui::TextView view;
  view.append(raw);
  std::vector<std::string> lines;
  for (const std::string& row : rowsOf(std::string(raw))) lines.push_back(row);
  view.append(lines);
  for (const std::string& line : view.lines) checkInert(line, false);
  return 0;
}
