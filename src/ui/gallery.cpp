#include "ui/gallery.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "style/glyphs.hpp"
#include "ui/draw.hpp"
#include "ui/theme.hpp"

namespace trel::ui {
namespace {

constexpr int kGalleryLabelCells = 12;
// Cells of a row besides its description: marks, label, chips and blanks.
constexpr int kGalleryRowSlack = 30;

// Seven two-cell chips of a palette's colours. A colour the palette leaves
// to the terminal is drawn as the lowest and the highest sparkline step.
std::string swatch(const Palette& p) {
  const style::Glyphs& g = style::ActiveGlyphs();
  const std::array<const std::string*, 7> colours = {&p.Bg, &p.Panel, &p.PanelAlt, &p.Border,
                                                     &p.Good, &p.Warn, &p.Err};
  std::string out;
  for (const std::string* c : colours) {
    out += c->empty() ? g.Spark[0] + g.Spark[7] : onBackground("  ", *c);
  }
  return out;
}

}  // namespace

Picker newThemeGallery(std::string_view current) {
  std::vector<PickerItem> rows;
  int start = 0;
  int i = 0;
  for (std::string_view name : themeOrder()) {
    PickerItem it{std::string(name), std::string(name), std::string(themeDescription(name))};
    if (name == current) {
      it.Desc += " · current";
      start = i;
    }
    rows.push_back(std::move(it));
    ++i;
  }
  Picker p("Theme gallery", std::move(rows));
  p.preview = true;
  p.cursor = start;
  p.refilter();
  return p;
}

std::string themeRow(const Theme& th, const PickerItem& item, RowMark mark, int width) {
  const Palette* p = findPalette(item.Key);
  if (p == nullptr) return "  " + th.text(trunc(item.Label, width - 4)) + "\n";
  const int descCells = std::max(width - kGalleryRowSlack, 4);
  std::string row;
  if (mark == RowMark::Cursor) {
    row = th.inverse(" " + style::ActiveGlyphs().Cursor + " " + pad(item.Label, kGalleryLabelCells) + " ");
  } else {
    row = "   " + th.text(pad(item.Label, kGalleryLabelCells));
  }
  row += " " + swatch(*p) + " " + th.faint(trunc(item.Desc, descCells)) + "\n";
  return row;
}

}  // namespace trel::ui
