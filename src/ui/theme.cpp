/*
 * Builds the colour themes from a constant table of eighteen palettes. Each row becomes a Palette
 * once, on first use, and a name is looked up by its position in that table, which also gives the
 * cycling order and the description. newTheme copies a stored palette, brings it onto the
 * reference 16 colours on the 16-colour profile, sets the device sessions' terminal colours as a
 * side effect, and hands the palette to a Theme. The Theme turns each role colour into a Paint
 * holding one opening sequence per colour profile. Each style call wraps text line by line for the
 * profile in force at that moment.
 */
#include "ui/theme.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "base/text.hpp"
#include "style/ansi_palette.hpp"
#include "ui/draw.hpp"

namespace trel::ui {
namespace {

// One row of the palette table: the name and the fourteen colours in field
// order; the switches and terminal colours are set apart below.
struct PaletteRow {
  const char* name;
  // fromRow reads these in the fixed order Bg, Panel, PanelAlt, Border, BorderOn, BorderDim, Text,
  // Muted, Faint, Primary, OnPrimary, Good, Warn, Err; moving a column shifts every colour into
  // the wrong field.
  const char* c[14];
};

// Row order is the theme order: tables() copies it into order, NextPalette and PrevPalette cycle
// through it, and kDescriptions must follow it index for index. The array size is fixed, so an
// extra row fails to compile.
constexpr PaletteRow kPaletteRows[kThemeCount] = {
    {"dark", {"#0c0c0e", "#111115", "#1a1a20", "#3b3b45", "#6f6f7d", "#24242b", "#f2f2f5", "#8d8d99", "#5c5c66", "#f2f2f5", "#0c0c0e", "#c9c9cf", "#c9a227", "#c96a6a"}},
    {"light", {"#ffffff", "#f7f7f8", "#ededef", "#bcbcc4", "#6f6f7d", "#dcdce1", "#17171c", "#5d5d68", "#8d8d99", "#17171c", "#ffffff", "#2f6b3f", "#8a6d10", "#b13b3b"}},
    {"mono", {"", "", "", "", "", "", "", "", "", "", "", "", "", ""}},
    {"midnight", {"#000000", "#0a0a0c", "#16161a", "#2c2c33", "#8a8a96", "#1c1c21", "#e6e6ea", "#9a9aa5", "#6a6a75", "#e6e6ea", "#000000", "#9ae6b4", "#f6c177", "#f28b82"}},
    {"contrast", {"#000000", "#0d0d0d", "#1a1a1a", "#f0f0f0", "#ffffff", "#565656", "#ffffff", "#c8c8c8", "#969696", "#ffffff", "#000000", "#4ade80", "#fbbf24", "#f87171"}},
    {"amber", {"#16130d", "#1d1913", "#2a2419", "#4a4030", "#a08447", "#2f2820", "#f2e7d0", "#a3937a", "#6f6450", "#f2e7d0", "#16130d", "#b8c98a", "#e0b050", "#d97a6c"}},
    {"ocean", {"#08141d", "#0d1c28", "#14303f", "#26506a", "#4d8db5", "#16303f", "#d9ecf7", "#7fa0b4", "#4f6f83", "#d9ecf7", "#08141d", "#7fd0a8", "#e6c069", "#e08484"}},
    {"forest", {"#081410", "#0d1d17", "#143227", "#2a5a44", "#4f9d76", "#16352a", "#ddf2e4", "#7fa992", "#4d7061", "#ddf2e4", "#081410", "#86d6a2", "#d8b866", "#d98a86"}},
    {"violet", {"#100b1a", "#171027", "#241a3a", "#4a3a70", "#8a6fd0", "#2e2350", "#ece3fa", "#a08cc0", "#6a5a8a", "#ece3fa", "#100b1a", "#9fd4b8", "#dfb464", "#d98098"}},
    {"nord", {"#2e3440", "#343b48", "#3b4252", "#4c566a", "#88c0d0", "#3f4859", "#eceff4", "#a9b3c4", "#7b8698", "#eceff4", "#2e3440", "#a3be8c", "#ebcb8b", "#bf616a"}},
    {"gruvbox", {"#282828", "#32302f", "#3c3836", "#504945", "#d79921", "#3c3836", "#ebdbb2", "#a89984", "#7c6f64", "#ebdbb2", "#282828", "#b8bb26", "#fabd2f", "#fb4934"}},
    {"tokyo", {"#1a1b26", "#1f2335", "#24283b", "#3b4261", "#7aa2f7", "#2a2f45", "#c0caf5", "#7f8bb5", "#565f89", "#c0caf5", "#1a1b26", "#9ece6a", "#e0af68", "#f7768e"}},
    {"dracula", {"#282a36", "#2f3142", "#383a4c", "#44475a", "#bd93f9", "#343648", "#f8f8f2", "#9aa0c0", "#6272a4", "#f8f8f2", "#282a36", "#50fa7b", "#f1fa8c", "#ff5555"}},
    {"rose", {"#1f1520", "#281a29", "#332034", "#52384f", "#e58fb0", "#3a2839", "#f6e6f0", "#b092aa", "#816b7d", "#f6e6f0", "#1f1520", "#9fd4b8", "#e3b778", "#e0698a"}},
    {"sunset", {"#1a1210", "#221816", "#2e201b", "#553228", "#ff9f5a", "#3a2620", "#ffe9d6", "#b78e79", "#856657", "#ffe9d6", "#1a1210", "#a8d08d", "#ffb454", "#ff7a5c"}},
    {"solar", {"#fdf6e3", "#f7eed6", "#efe3c6", "#cbbf9e", "#8a7b52", "#ddd2b4", "#3f3a2c", "#6f6754", "#948b74", "#3f3a2c", "#fdf6e3", "#3f7a4a", "#a8761a", "#b04a3a"}},
    {"ice", {"#f2f6fb", "#e7eef7", "#dbe6f2", "#b8c6d6", "#3a6ea5", "#cdd9e6", "#16202b", "#4f6076", "#78899e", "#16202b", "#f2f6fb", "#1e6b4a", "#8a6d10", "#b13b3b"}},
    {"paper", {"#faf8f5", "#f2efe9", "#e8e4dc", "#c9c2b6", "#6b6459", "#ded8cd", "#2b2721", "#5f594f", "#8b8477", "#2b2721", "#faf8f5", "#2f6b3f", "#8a6d10", "#a83a2f"}},
};

// Indexed by the same position as kPaletteRows, so a row moved there must be moved here too;
// themeDescription and PaletteSwatches read it by that index.
constexpr const char* kDescriptions[kThemeCount] = {
    "monochrome, terminal background",
    "monochrome, for a light terminal",
    "the terminal's own 16 colours",
    "true black, easy on OLED panels",
    "maximum contrast for a bright room",
    "warm sepia, amber accents",
    "deep blue, cyan accents",
    "dark green, mint accents",
    "dark purple, lavender accents",
    "cool slate blue, calm contrast",
    "retro warm, high legibility",
    "night blue with soft neon",
    "dark violet with bright accents",
    "dusty pink, gentle on the eyes",
    "warm orange, dim-room friendly",
    "light sand, solarized warmth",
    "light cool blue for daylight",
    "light warm neutral, like paper",
};

// Terminal colours of the palettes that do not use their own Bg and Text.
constexpr const char* kDefaultTermBg = "#0b0c10";
constexpr const char* kDefaultTermFg = "#dedee2";

// Copies the fourteen column strings through a table of field pointers, then defaults the device
// terminal colours to the palette's own Bg and Text. Only the dark, light and mono rows change the
// switches or terminal colours afterwards, matched by exact name.
Palette fromRow(const PaletteRow& r) {
  Palette p;
  p.Name = r.name;
  std::string* fields[14] = {&p.Bg,   &p.Panel, &p.PanelAlt, &p.Border,  &p.BorderOn,  &p.BorderDim, &p.Text,
                             &p.Muted, &p.Faint, &p.Primary, &p.OnPrimary, &p.Good,    &p.Warn,      &p.Err};
  for (size_t i = 0; i < 14; ++i) *fields[i] = r.c[i];
  p.TermBg = p.Bg;
  p.TermFg = p.Text;
  if (p.Name == "dark") {
    p.UsePanelBG = false;
    p.NativeANSI = false;
    p.TermBg = kDefaultTermBg;
    p.TermFg = kDefaultTermFg;
  } else if (p.Name == "light") {
    p.UsePanelBG = false;
  } else if (p.Name == "mono") {
    p.UsePanelBG = false;
    p.NativeANSI = false;
    p.TermBg = kDefaultTermBg;
    p.TermFg = kDefaultTermFg;
  }
  return p;
}

// Built once from kPaletteRows; palettes[i] and order[i] describe the same theme.
struct Tables {
  std::array<Palette, kThemeCount> palettes;
  std::array<std::string_view, kThemeCount> order;
};

const Tables& tables() {
  // A function-local static is initialised on the first call only, and C++ makes that
  // initialisation thread-safe. The views in order point at the string literals of kPaletteRows,
  // so they stay valid for the whole run.
  static const Tables t = [] {
    Tables x;
    for (size_t i = 0; i < kThemeCount; ++i) {
      x.palettes[i] = fromRow(kPaletteRows[i]);
      x.order[i] = kPaletteRows[i].name;
    }
    return x;
  }();
  return t;
}

// Linear scan over the names with an exact, case-sensitive comparison; newTheme trims and
// lower-cases before calling, the other lookups do not.
std::optional<size_t> indexOf(std::string_view name) {
  const auto& order = tables().order;
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i] == name) return i;
  }
  return std::nullopt;
}

struct RGB {
  int r, g, b;
};

// Accepts exactly a hash and six hexadecimal digits in either case, else nullopt; a three-digit
// form such as "#abc" fails the length check. Each pair of digits gives a channel: "#1A2b3c" gives
// r = 1·16 + 10 = 26, g = 2·16 + 11 = 43, b = 3·16 + 12 = 60.
std::optional<RGB> parseColour(std::string_view s) {
  if (s.size() != 7 || s[0] != '#') return std::nullopt;
  int v[6];
  for (size_t i = 0; i < 6; ++i) {
    const char c = s[i + 1];
    if (c >= '0' && c <= '9') {
      v[i] = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v[i] = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v[i] = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
  }
  return RGB{v[0] * 16 + v[1], v[2] * 16 + v[3], v[4] * 16 + v[5]};
}

// Reference colours by 16-colour index. nearestANSI16 measures against them and ansiHex turns an
// index back into its hex text, so the indices degradePalette picks come out as these values.
constexpr RGB kReference16[16] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                  {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                  {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                  {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};

// True only on the Ascii profile, the one where no escape sequences are written.
bool colourOff() { return style::ColorProfile() == style::Profile::kAscii; }

// Closes every styled line that wrapIn writes.
constexpr std::string_view kReset = "\x1b[0m";

// s in the opening sequence and a reset, line by line, so that a block cut
// into rows later never carries a style past the end of its row.
std::string wrapIn(const std::string& open, std::string_view s) {
  // Nothing to open, or nothing to wrap: the text is returned as it came.
  if (open.empty() || s.empty()) return std::string(s);
  std::string out;
  out.reserve(open.size() + s.size() + kReset.size());
  // Each line between newlines gets its own open and reset, empty lines get neither, and the
  // newlines are kept. With open O and s "a\n\nb" the result is O a reset, newline, newline, O b
  // reset. A trailing newline leaves a last empty line with no sequences.
  while (true) {
    const size_t nl = s.find('\n');
    const std::string_view line = s.substr(0, nl);
    if (!line.empty()) {
      out += open;
      out += line;
      out += kReset;
    }
    if (nl == std::string_view::npos) return out;
    out += '\n';
    s.remove_prefix(nl + 1);
  }
}

}  // namespace

// The same array tables() built, so it lives for the whole run.
const std::array<std::string_view, kThemeCount>& themeOrder() { return tables().order; }

// A pointer into the shared table: the stored, undegraded palette, valid for the whole run.
const Palette* findPalette(std::string_view name) {
  const auto i = indexOf(name);
  return i ? &tables().palettes[*i] : nullptr;
}

std::string_view themeDescription(std::string_view name) {
  const auto i = indexOf(name);
  return i ? std::string_view(kDescriptions[*i]) : std::string_view();
}

// The successor wraps by modulo: the last index 17 gives (17 + 1) % 18 = 0, the first name.
std::string NextPalette(std::string_view name) {
  const auto& order = themeOrder();
  const auto i = indexOf(name);
  if (!i) return std::string(order.front());
  return std::string(order[(*i + 1) % order.size()]);
}

std::string PrevPalette(std::string_view name) {
  const auto& order = themeOrder();
  const auto i = indexOf(name);
  if (!i) return std::string(order.back());
  // Adding order.size() before subtracting keeps the unsigned index from going below zero: index 0
  // gives (0 + 18 − 1) % 18 = 17.
  return std::string(order[(*i + order.size() - 1) % order.size()]);
}

bool isLight(std::string_view colour) {
  const auto c = parseColour(colour);
  if (!c) return false;
  // Weighted luminance scaled to 0–1. For "#808080" each channel is 128 and the weights sum to
  // one, so the result is 128 / 255 ≈ 0.502 > 0.5: light. "#7f7f7f" gives 127 / 255 ≈ 0.498: not
  // light.
  return (0.299 * c->r + 0.587 * c->g + 0.114 * c->b) / 255.0 > 0.5;
}

int nearestANSI16(std::string_view colour) {
  const auto c = parseColour(colour);
  if (!c) return 7;
  int best = 0;
  // −1 marks that no distance has been taken yet, so index 0 is always taken before any
  // comparison.
  long bestDist = -1;
  for (int i = 0; i < 16; ++i) {
    const RGB& ref = kReference16[i];
    const long dr = c->r - ref.r, dg = c->g - ref.g, db = c->b - ref.b;
    // Squared distance, weighted toward green, then red. For (127, 127, 127), index 8 at (128,
    // 128, 128) scores 3 + 6 + 1 = 10 and index 7 at (192, 192, 192) scores 10·65² = 42250, so 8
    // wins.
    const long d = 3 * dr * dr + 6 * dg * dg + db * db;
    if (bestDist < 0 || d < bestDist) {  // a later index must be strictly nearer
      best = i;
      bestDist = d;
    }
  }
  return best;
}

std::string ansiHex(int index) {
  // An index outside 0–15 is clamped first: 20 gives the value of 15, and −3 gives that of 0. Each
  // channel is written as two lower-case hex digits.
  const RGB& c = kReference16[std::clamp(index, 0, 15)];
  return fmt::format("#{:02x}{:02x}{:02x}", c.r, c.g, c.b);
}

Palette degradePalette(Palette p) {
  if (p.Name == "mono") return p;
  // Taken from Bg before the branch below overwrites Bg; it decides which set of fixed indices the
  // palette gets.
  const bool light = isLight(p.Bg);
  auto A = [](int i) { return ansiHex(i); };
  // A border that would vanish into the background gets the grey instead.
  auto nearOr = [&](const std::string& c, int vanish, int instead) {
    const int n = nearestANSI16(c);
    return A(n == vanish ? instead : n);
  };
  // Each role colour except Border and BorderDim is replaced by a fixed index. Name, the switches
  // and the terminal colours are left as they were.
  if (light) {
    p.Border = nearOr(p.Border, 15, 8);
    p.BorderDim = nearOr(p.BorderDim, 15, 7);
    p.Bg = p.Panel = A(15);
    p.PanelAlt = A(7);
    p.Text = A(0);
    p.Muted = A(8);
    p.Faint = A(7);
    p.BorderOn = A(0);
    p.Primary = A(0);
    p.OnPrimary = A(15);
    p.Good = A(2);
    p.Warn = A(3);
    p.Err = A(1);
  } else {
    p.Border = nearOr(p.Border, 0, 8);
    p.BorderDim = nearOr(p.BorderDim, 0, 8);
    p.Bg = p.Panel = A(0);
    p.PanelAlt = A(8);
    p.Text = A(15);
    p.Muted = A(7);
    p.Faint = A(8);
    p.BorderOn = A(15);
    p.Primary = A(15);
    p.OnPrimary = A(0);
    p.Good = A(10);
    p.Warn = A(11);
    p.Err = A(9);
  }
  return p;
}

const std::array<std::string, 16>& softANSITable() {
  // Built on the first call; the returned reference stays valid for the whole run.
  static const std::array<std::string, 16> t = {"#3a3a42", "#c96a6a", "#9fb08e", "#c9b06a", "#7e8ca0", "#a98fb6",
                                                "#7fa7a3", "#c9c9cf", "#5b5b66", "#e08a8a", "#c8d6bb", "#e6d29a",
                                                "#a8b4c6", "#cbb6d6", "#a9c8c4", "#f2f2f5"};
  return t;
}

const std::array<std::string, 16>& xtermANSITable() {
  static const std::array<std::string, 16> t = {"#1c1c1c", "#cd0000", "#00cd00", "#cdcd00", "#3465a4", "#cd00cd",
                                                "#00cdcd", "#e5e5e5", "#7f7f7f", "#ff5f5f", "#5fff5f", "#ffff5f",
                                                "#5c8cff", "#ff5fff", "#5fffff", "#ffffff"};
  return t;
}

std::string onBackground(std::string_view s, std::string_view bg) {
  // With an empty bg or colour off, no sequence is written and the text is returned as given.
  if (bg.empty() || colourOff()) return std::string(s);
  style::TextStyle st;
  // Only the background is set. The opening sequence comes from SGR for the profile in force now,
  // and wrapIn repeats it on every line.
  st.Bg = std::string(bg);
  return wrapIn(style::SGR(st, style::ColorProfile()), s);
}

ThemePtr newTheme(std::string_view name) {
  // Trimming and lower-casing let " Dark " find dark; any name still unknown falls back to the
  // dark palette.
  const Palette* stored = findPalette(base::ToLowerASCII(base::TrimSpace(name)));
  if (stored == nullptr) stored = findPalette("dark");
  // A copy, so degrading never changes the stored table.
  Palette p = *stored;
  // Only the 16-colour profile degrades; true colour, 256 colours and Ascii keep the stored
  // colours.
  if (style::ColorProfile() == style::Profile::kANSI) p = degradePalette(std::move(p));
  style::SetTerminalColors(p.TermBg, p.TermFg);  // empty values keep the previous ones
  // Runs on every call, so the most recently built theme decides the device sessions' 16-colour
  // table.
  style::SetANSIPalette(p.NativeANSI ? xtermANSITable() : softANSITable());
  // Returned as a pointer to const: the theme is shared and never changed after this.
  return std::make_shared<const Theme>(Theme::Private{}, std::move(p));
}

void Theme::Paint::set(const style::TextStyle& st) {
  // The opening sequences are worked out here, once per profile, so each later style call is a
  // lookup by the profile then in force. A change of profile needs no rebuilt theme. A profile's
  // slot is its enum value.
  for (auto pr : {style::Profile::kTrueColor, style::Profile::kANSI256, style::Profile::kANSI}) {
    open[static_cast<size_t>(pr)] = style::SGR(st, pr);
  }
  open[static_cast<size_t>(style::Profile::kAscii)].clear();  // colour off: no escape at all
}

std::string Theme::Paint::operator()(std::string_view s) const {
  // Picks the slot for the profile in force at call time; the empty Ascii slot makes wrapIn return
  // s unchanged.
  return wrapIn(open[static_cast<size_t>(style::ColorProfile())], s);
}

style::TextStyle Theme::fg(const std::string& colour) const {
  style::TextStyle st;
  // An empty colour or the mono theme yields a style with no foreground.
  if (!colour.empty() && !monoTheme()) st.Fg = colour;
  return st;
}

style::TextStyle Theme::boldFg(const std::string& colour) const {
  style::TextStyle st = fg(colour);
  st.Bold = true;
  return st;
}

// Every Paint is built once here from the palette; the style calls below only look them up.
Theme::Theme(Private, Palette p) : p_(std::move(p)) {
  text_.set(fg(p_.Text));
  strong_.set(boldFg(p_.Text));
  muted_.set(fg(p_.Muted));
  faint_.set(fg(p_.Faint));
  warn_.set(fg(p_.Warn));
  danger_.set(fg(p_.Err));
  good_.set(fg(p_.Good));
  border_.set(fg(p_.BorderDim));
  style::TextStyle inv;
  // Mono has no colours, so a selection is shown by reverse video instead of OnPrimary on Primary.
  if (monoTheme()) {
    inv.Reverse = true;
  } else {
    inv = boldFg(p_.OnPrimary);
    inv.Bg = p_.Primary;
  }
  inverse_.set(inv);
  style::TextStyle on = fg(p_.BorderOn), off = fg(p_.BorderDim), panel;
  // Box edges and the panel fill get the Panel background only when the palette paints panels;
  // otherwise panel_ holds a style with nothing set.
  if (paintsBG()) on.Bg = off.Bg = panel.Bg = p_.Panel;
  edgeOn_.set(on);
  edgeOff_.set(off);
  panel_.set(panel);
}

std::string Theme::text(std::string_view s) const { return text_(s); }
std::string Theme::strong(std::string_view s) const { return strong_(s); }
std::string Theme::muted(std::string_view s) const { return muted_(s); }
std::string Theme::faint(std::string_view s) const { return faint_(s); }
std::string Theme::warn(std::string_view s) const { return warn_(s); }
std::string Theme::danger(std::string_view s) const { return danger_(s); }
std::string Theme::good(std::string_view s) const { return good_(s); }
std::string Theme::border(std::string_view s) const { return border_(s); }
std::string Theme::inverse(std::string_view s) const { return inverse_(s); }

const Theme::Paint& Theme::paintOf(Level level) const {
  switch (level) {
    case Level::OK: return good_;
    case Level::Warn: return warn_;
    case Level::Crit: return danger_;
  }
  // Reached only for a value outside the three enumerators; such a level draws in Text.
  return text_;
}

std::string Theme::statusWord(Level level) const {
  switch (level) {
    case Level::OK: return paintOf(level)("OK");
    case Level::Warn: return paintOf(level)("WARN");
    case Level::Crit: return paintOf(level)("CRIT");
  }
  // A level outside the enumerators gives an empty word.
  return {};
}

StyleFn Theme::fnOf(const Paint& paint) const {
  // The lambda captures the Paint by value, so the function still works after the Theme that made
  // it is released.
  return [paint](std::string_view s) { return paint(s); };
}
StyleFn Theme::textFn() const { return fnOf(text_); }
StyleFn Theme::faintFn() const { return fnOf(faint_); }
StyleFn Theme::goodFn() const { return fnOf(good_); }
StyleFn Theme::warnFn() const { return fnOf(warn_); }
StyleFn Theme::dangerFn() const { return fnOf(danger_); }

std::string Theme::fill(std::string_view s, int w) const {
  // The text is padded first and the whole padded row is then wrapped, so the padding blanks carry
  // the panel background too.
  std::string padded = padStyled(s, w);
  if (!paintsBG()) return padded;
  return panel_(padded);
}

std::string Theme::fillRow(std::string_view s, int w, std::string_view bg) const {
  std::string padded = padStyled(s, w);
  // Mono never paints a background, even when bg is given; onBackground also leaves the row plain
  // when colour is off.
  if (monoTheme() || bg.empty()) return padded;
  return onBackground(padded, bg);
}

// Built from the stored palettes, not degraded ones, in theme order, with light judged from each
// Bg. The border field carries Border, not BorderDim or BorderOn.
std::vector<PaletteSwatch> PaletteSwatches() {
  std::vector<PaletteSwatch> out;
  out.reserve(kThemeCount);
  for (size_t i = 0; i < kThemeCount; ++i) {
    const Palette& p = tables().palettes[i];
    out.push_back(PaletteSwatch{p.Name, kDescriptions[i], isLight(p.Bg),
                                PaletteColors{p.Bg, p.Panel, p.PanelAlt, p.Border, p.Text, p.Muted, p.Good, p.Warn,
                                              p.Err, p.Primary, p.OnPrimary}});
  }
  return out;
}

void WriteJSON(base::JsonWriter& w, const std::vector<PaletteSwatch>& swatches) {
  // Begin and end calls are paired: one object per swatch with a nested colors object, its keys
  // written in the fixed order below.
  w.BeginArray();
  for (const PaletteSwatch& s : swatches) {
    w.BeginObject();
    w.Member("name", s.name);
    w.Member("description", s.description);
    w.Member("light", s.light);
    w.Key("colors");
    w.BeginObject();
    const PaletteColors& c = s.colors;
    w.Member("bg", c.bg);
    w.Member("panel", c.panel);
    w.Member("panelAlt", c.panelAlt);
    w.Member("border", c.border);
    w.Member("text", c.text);
    w.Member("muted", c.muted);
    w.Member("good", c.good);
    w.Member("warn", c.warn);
    w.Member("err", c.err);
    w.Member("primary", c.primary);
    w.Member("onPrimary", c.onPrimary);
    w.EndObject();
    w.EndObject();
  }
  w.EndArray();
}

// Both pass straight through to the free functions in ui; no theme colour is used.
std::string Theme::bar(double fraction, int n) const { return ui::bar(fraction, n); }

std::string Theme::sparkGraph(std::span<const double> values, double lo, double hi, int n) const {
  return ui::sparkGraph(values, lo, hi, n);
}

}  // namespace trel::ui
