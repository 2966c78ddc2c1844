/*
 * Turns a TextStyle into an SGR escape sequence for a colour profile and wraps text in it with a
 * reset. Colours parse from "#rrggbb". Below true colour they are brought to the nearest xterm
 * 256-colour index or the nearest of 16 standard colours, by squared RGB distance. DisplayStyle
 * maps a parsed device run onto a TextStyle, and the two-argument Render takes the process profile
 * from ColorProfile.
 */
#include "style/textstyle.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <limits>
#include <optional>

#include "style/ansi_palette.hpp"

namespace trel::style {

namespace {

struct RGB {
  int r = 0, g = 0, b = 0;
};

// Only exactly seven characters of the form #rrggbb parse, in either letter case. Anything else,
// such as "#fff", yields nullopt, and appendColour then adds no colour and no separator.
std::optional<RGB> parseHex(std::string_view s) {
  if (s.size() != 7 || s[0] != '#') return std::nullopt;
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int v[6];
  for (int i = 0; i < 6; ++i) {
    v[i] = nib(s[static_cast<size_t>(i) + 1]);
    if (v[i] < 0) return std::nullopt;
  }
  return RGB{v[0] * 16 + v[1], v[2] * 16 + v[3], v[4] * 16 + v[5]};
}

int dist2(const RGB& a, const RGB& b) {
  return (a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b);
}

constexpr std::array<int, 6> kLevels = {0, 95, 135, 175, 215, 255};

// Ties keep the lower level because the comparison is strict: 115 is 20 away from both 95 and 135
// and maps to index 1.
int nearestLevel(int v) {
  int best = 0;
  for (int i = 1; i < 6; ++i) {
    if (std::abs(kLevels[static_cast<size_t>(i)] - v) < std::abs(kLevels[static_cast<size_t>(best)] - v)) best = i;
  }
  return best;
}

// The xterm 256-colour index closest to c: the cube or the grey ramp.
int to256(const RGB& c) {
  const int ri = nearestLevel(c.r), gi = nearestLevel(c.g), bi = nearestLevel(c.b);
  const RGB cube{kLevels[static_cast<size_t>(ri)], kLevels[static_cast<size_t>(gi)], kLevels[static_cast<size_t>(bi)]};
  const int avg = (c.r + c.g + c.b) / 3;
  // Grey ramp index in 0..23 for grey value 8+10*index, rounded to nearest: an average of 128
  // gives (128-8+5)/10 = 12, whose ramp value is 128.
  int gi2 = avg < 8 ? 0 : avg > 238 ? 23 : (avg - 8 + 5) / 10;
  if (gi2 > 23) gi2 = 23;
  const int gv = 8 + 10 * gi2;
  const RGB grey{gv, gv, gv};
  // The grey wins only when strictly closer, otherwise the cube index is used: #ff0000 gives
  // levels 5,0,0 and 16+36*5 = 196.
  return dist2(c, grey) < dist2(c, cube) ? 232 + gi2 : 16 + 36 * ri + 6 * gi + bi;
}

// The closest of the standard 16 colours (xterm's values), 0-15.
int to16(const RGB& c) {
  static constexpr std::array<RGB, 16> kTable = {{{0, 0, 0},       {205, 0, 0},     {0, 205, 0},
                                                  {205, 205, 0},   {0, 0, 238},     {205, 0, 205},
                                                  {0, 205, 205},   {229, 229, 229}, {127, 127, 127},
                                                  {255, 0, 0},     {0, 255, 0},     {255, 255, 0},
                                                  {92, 92, 255},   {255, 0, 255},   {0, 255, 255},
                                                  {255, 255, 255}}};
  // The strict comparison keeps the earlier table entry on a tie.
  int best = 0;
  for (int i = 1; i < 16; ++i) {
    if (dist2(c, kTable[static_cast<size_t>(i)]) < dist2(c, kTable[static_cast<size_t>(best)])) best = i;
  }
  return best;
}

void appendColour(std::string& sgr, const std::string& hex, bool fg, Profile profile) {
  auto c = parseHex(hex);
  if (!c) return;
  if (!sgr.empty()) sgr.push_back(';');
  switch (profile) {
    case Profile::kTrueColor: sgr += fmt::format("{};2;{};{};{}", fg ? 38 : 48, c->r, c->g, c->b); break;
    case Profile::kANSI256: sgr += fmt::format("{};5;{}", fg ? 38 : 48, to256(*c)); break;
    case Profile::kANSI: {
      const int n = to16(*c);
      // Colours 0-7 use codes 30-37 or 40-47, and colours 8-15 use 90-97 or 100-107. For example,
      // index 9 as foreground gives 82+9 = 91.
      sgr += std::to_string((n < 8 ? (fg ? 30 : 40) : (fg ? 82 : 92)) + n);
      break;
    }
    case Profile::kAscii: sgr.pop_back(); break;  // undo the separator: no colour at all
  }
}

}  // namespace

std::string SGR(const TextStyle& style, Profile profile) {
  std::string sgr;
  auto flag = [&](bool on, const char* code) {
    if (!on) return;
    if (!sgr.empty()) sgr.push_back(';');
    sgr += code;
  };
  flag(style.Bold, "1");
  flag(style.Faint, "2");
  flag(style.Italic, "3");
  flag(style.Underline, "4");
  flag(style.Reverse, "7");
  // Colours follow the flags, foreground before background. For example, Bold with foreground
  // #ff0000 in true colour gives "\x1b[1;38;2;255;0;0m".
  if (profile != Profile::kAscii) {
    appendColour(sgr, style.Fg, true, profile);
    appendColour(sgr, style.Bg, false, profile);
  }
  if (sgr.empty()) return {};
  return "\x1b[" + sgr + "m";
}

std::string Render(const TextStyle& style, std::string_view text, Profile profile) {
  if (text.empty()) return {};
  const std::string sgr = SGR(style, profile);
  // Nothing to show means no reset either, so plain text comes back byte for byte.
  if (sgr.empty()) return std::string(text);
  std::string out;
  // The extra 4 bytes are the reset sequence ESC [ 0 m.
  out.reserve(text.size() + sgr.size() + 4);
  out += sgr;
  out += text;
  out += "\x1b[0m";
  return out;
}

std::string Render(const TextStyle& style, std::string_view text) { return Render(style, text, ColorProfile()); }

TextStyle DisplayStyle(const RunStyle& s) {
  TextStyle t;
  if (!s.Reverse) {
    t.Fg = s.Fg;
    t.Bg = s.Bg;
    t.Bold = s.Bold;
    // Dim and Faint both map to the one Faint switch.
    t.Faint = s.Dim || s.Faint;
    t.Italic = s.Italic;
    t.Underline = s.Underline;
    return t;
  }
  // A reversed run has no colours of its own to swap. It takes the terminal's background as its
  // foreground and the terminal's foreground as its background.
  const TerminalColors term = CurrentTerminalColors();
  t.Fg = s.Bg.empty() ? term.Bg : s.Bg;
  t.Bg = s.Fg.empty() ? term.Fg : s.Fg;
  return t;
}

}  // namespace trel::style
