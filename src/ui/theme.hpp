// Colour themes: the eighteen palettes, the immutable theme built from one of
// them, and its style operations, the only way screens colour text.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "style/profile.hpp"
#include "style/textstyle.hpp"

namespace trel::ui {

// One named colour set. Colours are "#rrggbb" (lower case) or empty for the
// terminal's default.
struct Palette {
  std::string Name;
  std::string Bg;         // screen background; decides whether the palette is light
  std::string Panel;      // background of boxes when panels are painted
  std::string PanelAlt;   // background of the header and status lines
  std::string Border;     // general border colour
  std::string BorderOn;   // edge of the focused box
  std::string BorderDim;  // edges of other boxes, rules
  std::string Text;
  std::string Muted;      // labels, secondary text
  std::string Faint;      // hints, placeholders
  std::string Primary;    // background of selected rows, cursors and badges
  std::string OnPrimary;  // text on Primary
  std::string Good, Warn, Err;
  bool UsePanelBG = true;  // paint box and row backgrounds
  bool NativeANSI = true;  // device sessions get the xterm-like 16 colours, else the soft ones
  std::string TermBg, TermFg;  // default colours of device sessions' terminal emulation
  friend bool operator==(const Palette&, const Palette&) = default;
};

inline constexpr size_t kThemeCount = 18;

// The theme names in cycling order, dark first, paper last.
const std::array<std::string_view, kThemeCount>& themeOrder();
// The stored palette of a theme name (exact match), or null.
const Palette* findPalette(std::string_view name);
// The one-line description of a theme; empty for a name not among them.
std::string_view themeDescription(std::string_view name);

// The name after (Next) or before (Prev) name in themeOrder, wrapping; a name
// not in the list gives the first (Next) or the last (Prev).
std::string NextPalette(std::string_view name);
std::string PrevPalette(std::string_view name);

// "#rrggbb" with a lightness above one half; false for anything else.
bool isLight(std::string_view colour);
// The reference 16-colour index nearest to colour (weighted 3·Δr² + 6·Δg²
// + Δb², the first index wins a tie); 7 for a text that is no colour.
int nearestANSI16(std::string_view colour);
// "#rrggbb" of a reference 16-colour index (0-15).
std::string ansiHex(int index);
// The palette brought onto the reference 16 colours; "mono" unchanged.
Palette degradePalette(Palette p);

// The two 16-colour tables handed to device sessions.
const std::array<std::string, 16>& softANSITable();
const std::array<std::string, 16>& xtermANSITable();

// A style operation handed out as a value (per-state colouring).
using StyleFn = std::function<std::string(std::string_view)>;

// s on the background colour (two-blank colour chips, row backgrounds);
// s unchanged when the colour is empty or colour is off.
std::string onBackground(std::string_view s, std::string_view bg);

// Whether a panel has the keys: its edge is drawn in the accent then.
enum class Focus { Off, On };
[[nodiscard]] constexpr Focus focusWhen(bool has) { return has ? Focus::On : Focus::Off; }

// The level a gauge or a state word is drawn in: OK in Good, Warn in Warn,
// Crit in Err. What a level means for a host is its callers' business.
enum class Level { OK, Warn, Crit };

class Theme;
// A theme is never edited, only replaced: share it as a const pointer.
using ThemePtr = std::shared_ptr<const Theme>;

// Trims and lower-cases the name and looks it up (an unknown name gives
// dark); on the 16-colour profile the palette is degraded. Side effect: the
// palette's terminal colours and its 16-colour table become those of device
// sessions' terminal emulation.
ThemePtr newTheme(std::string_view name);

// The active palette with its style operations. Each operation returns the
// text wrapped in the renderer's escape sequences for the colour profile in
// force, and the text unchanged when colour is off (the Ascii profile).
class Theme {
 public:
  const Palette& p() const { return p_; }

  std::string text(std::string_view s) const;    // foreground Text
  std::string strong(std::string_view s) const;  // Text, bold
  std::string muted(std::string_view s) const;
  std::string faint(std::string_view s) const;
  std::string warn(std::string_view s) const;
  std::string danger(std::string_view s) const;  // foreground Err
  std::string good(std::string_view s) const;
  std::string border(std::string_view s) const;   // foreground BorderDim
  std::string inverse(std::string_view s) const;  // OnPrimary on Primary, bold; mono: reverse video
  // The level's word, "OK", "WARN" or "CRIT", in its colour.
  std::string statusWord(Level level) const;

  // The same operations as values; they hold their own copy of the style.
  StyleFn textFn() const;
  StyleFn faintFn() const;
  StyleFn goodFn() const;
  StyleFn warnFn() const;
  StyleFn dangerFn() const;

  // s cut and padded to w cells (padStyled), on Panel when panels are painted.
  std::string fill(std::string_view s, int w) const;
  // s cut and padded to w cells, on bg unless the theme is mono or bg empty.
  std::string fillRow(std::string_view s, int w, std::string_view bg) const;

  bool monoTheme() const { return p_.Name == "mono"; }
  bool paintsBG() const { return p_.UsePanelBG; }

  // Drawings (draw.cpp).
  // A bordered panel w + 2 cells wide and h rows high; empty for w < 4 or
  // h < 2. Body lines are cut to w cells and those past h − 2 dropped.
  std::string box(std::string_view title, std::string_view subtitle, std::string_view body, int w, int h,
                  Focus focus) const;
  // "  " + muted label padded to lw + " " + value padded to vw.
  std::string kv(std::string_view label, std::string_view value, int lw, int vw) const;
  // One gauge row, its bar and value in the level's colour.
  std::string meter(std::string_view label, double fraction, std::string_view valueText, Level level, int lw, int bw,
                    int vw) const;
  // The theme-free drawings, here too so screens can call them on the theme.
  std::string bar(double fraction, int n) const;
  std::string sparkGraph(std::span<const double> values, double lo, double hi, int n) const;

  // Made only by newTheme; public for make_shared.
  struct Private {};
  Theme(Private, Palette p);

 private:
  // One style with its opening sequence for each colour profile.
  struct Paint {
    std::array<std::string, 4> open;
    void set(const style::TextStyle& st);
    std::string operator()(std::string_view s) const;
  };
  // The colour as a foreground (none on the mono theme); boldFg bold too.
  style::TextStyle fg(const std::string& colour) const;
  style::TextStyle boldFg(const std::string& colour) const;
  StyleFn fnOf(const Paint& paint) const;
  const Paint& paintOf(Level level) const;

  Palette p_;
  Paint text_, strong_, muted_, faint_, warn_, danger_, good_, border_, inverse_;
  Paint edgeOn_, edgeOff_, panel_;  // box edges (focused, not) and the panel fill
};

// The theme list of the frame command: one record per theme in themeOrder.
struct PaletteColors {
  std::string bg, panel, panelAlt, border, text, muted, good, warn, err, primary, onPrimary;
};
struct PaletteSwatch {
  std::string name;
  std::string description;
  bool light = false;
  PaletteColors colors;
};
std::vector<PaletteSwatch> PaletteSwatches();
// The list as a JSON array with the keys in record order.
void WriteJSON(base::JsonWriter& w, const std::vector<PaletteSwatch>& swatches);

}  // namespace trel::ui
