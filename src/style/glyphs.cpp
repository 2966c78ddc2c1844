#include "style/glyphs.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "base/text.hpp"
#include "style/width.hpp"

namespace trel::style {
namespace {

Glyphs makeUnicode() {
  Glyphs g;
  g.Name = "unicode";
  g.TL = "\u256d";
  g.TR = "\u256e";
  g.BL = "\u2570";
  g.BR = "\u256f";
  g.H = "\u2500";
  g.V = "\u2502";
  g.RailActive = "\u258c";
  g.RailIdle = "\u2502";
  g.Cursor = "\u25b8";
  g.Prompt = "\u276f";
  g.SearchPrompt = "/";
  g.OK = "\u2713";
  g.Err = "\u2717";
  g.Warn = "!";
  g.Left = "\u2039";
  g.Right = "\u203a";
  g.Up = "\u25b2";
  g.Down = "\u25bc";
  g.Bullet = "\u2022";
  g.Dot = "\u00b7";
  g.Ellipsis = "\u2026";
  g.Enter = "\u21b5";
  g.Tab = "\u21e5";
  g.BarFull = "\u2588";
  // Index 0 is empty, so a remainder of zero eighths draws nothing. Steps 1 to 7 are the
  // left-block characters from one eighth to seven eighths wide.
  g.BarPartial = {"", "\u258f", "\u258e", "\u258d", "\u258c", "\u258b", "\u258a", "\u2589"};
  g.Spark = {"\u2581", "\u2582", "\u2583", "\u2584", "\u2585", "\u2586", "\u2587", "\u2588"};
  return g;
}

Glyphs makeASCII() {
  Glyphs g;
  g.Name = "ascii";
  g.TL = g.TR = g.BL = g.BR = "+";
  g.H = "-";
  g.V = "|";
  g.RailActive = ">";
  g.RailIdle = "|";
  g.Cursor = ">";
  g.Prompt = "$";
  g.SearchPrompt = "/";
  g.OK = "ok";
  g.Err = "x";
  g.Warn = "!";
  g.Left = "<";
  g.Right = ">";
  g.Up = "^";
  g.Down = "v";
  g.Bullet = "*";
  g.Dot = ".";
  g.Ellipsis = "..";
  g.Enter = "enter";
  g.Tab = "tab";
  g.BarFull = "#";
  g.BarPartial = {"", "-", "-", "=", "=", "+", "+", "*"};
  // Levels run from the sparsest mark to the densest, in the same order as the block heights of
  // the unicode sparkline.
  g.Spark = {".", ":", "-", "=", "+", "*", "#", "@"};
  return g;
}

// The process-wide choice. Set before the event loop starts or on its task;
// the mutex only keeps a stray reader on another thread well defined.
struct GlyphState {
  std::mutex mu;
  // The unicode set is in force until the first SetGlyphs.
  Glyphs active = makeUnicode();
  // Set by ForceGlyphs; nothing here ever clears it.
  bool pinned = false;
};

GlyphState& state() {
  static GlyphState s;
  return s;
}

std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// Only 'a' to 'z' change, so bytes of UTF-8 or other encodings pass through as they are.
std::string upperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

struct Replacement {
  char32_t rune;
  const char* text;
};

// Stand-ins for the characters our own frames use, sorted by code point.
constexpr Replacement kReplacements[] = {
    {0x00B0, " "},  {0x00B7, "."},  {0x00D7, "x"},  {0x2013, "-"},  {0x2014, "-"},
    {0x2022, "*"},  {0x2026, ".."}, {0x2039, "<"},  {0x203A, ">"},  {0x2190, "<"},  {0x2191, "^"},
    {0x2192, ">"},  {0x2193, "v"},  {0x21B5, ">"},  {0x21E5, ">"},  {0x2248, "~"},
    {0x2260, "!="}, {0x2264, "<="}, {0x2265, ">="}, {0x2500, "-"},  {0x2502, "|"},
    {0x250C, "+"},  {0x2510, "+"},  {0x2514, "+"},  {0x2518, "+"},  {0x251C, "+"},
    {0x2524, "+"},  {0x252C, "+"},  {0x2534, "+"},  {0x256D, "+"},  {0x256E, "+"},
    {0x256F, "+"},  {0x2570, "+"},  {0x2581, "."},  {0x2582, ":"},  {0x2583, "-"},
    {0x2584, "="},  {0x2585, "+"},  {0x2586, "*"},  {0x2587, "#"},  {0x2588, "#"},
    {0x2589, "#"},  {0x258A, "%"},  {0x258B, "%"},  {0x258C, "#"},  {0x258D, "%"},
    {0x258E, "="},  {0x258F, "."},  {0x25A0, "#"},  {0x25A1, "o"},  {0x25AA, "-"},
    {0x25AB, "-"},  {0x25B8, ">"},  {0x25BA, ">"},  {0x25C2, "<"},  {0x25C6, "+"},
    {0x25C7, "+"},  {0x25CB, "o"},  {0x25CF, "*"},  {0x2605, "*"},  {0x2606, "*"},
    {0x2713, "v"},  {0x2714, "v"},  {0x2717, "x"},  {0x2718, "x"},  {0x276F, "$"},
};

// The stand-in of r; null when it has none.
const char* replacementFor(char32_t r) {
  // lower_bound depends on kReplacements being sorted by rune, so an entry placed out of order
  // would never be found.
  const auto* end = std::end(kReplacements);
  const auto* it = std::lower_bound(std::begin(kReplacements), end, r,
                                    [](const Replacement& e, char32_t v) { return e.rune < v; });
  if (it != end && it->rune == r) return it->text;
  return nullptr;
}

}  // namespace

const Glyphs& UnicodeGlyphs() {
  static const Glyphs g = makeUnicode();
  return g;
}

const Glyphs& ASCIIGlyphs() {
  static const Glyphs g = makeASCII();
  return g;
}

GlyphEnv CurrentGlyphEnv() {
  return GlyphEnv{envValue("TESSARN_TREL_ICONS"), envValue("LC_ALL"), envValue("LC_CTYPE"),
                  envValue("LANG"), envValue("TERM")};
}

// Only the first non-empty variable decides. LC_ALL=C with LANG=en_US.UTF-8 gives false.
// "en_US.utf8" gives true, because the text is compared in upper case.
bool LocaleIsUTF8(const GlyphEnv& env) {
  for (const std::string* v : {&env.LcAll, &env.LcCtype, &env.Lang}) {
    if (v->empty()) continue;
    std::string up = upperASCII(*v);
    return up.find("UTF-8") != std::string::npos || up.find("UTF8") != std::string::npos;
  }
  return false;
}

// Matching is by prefix after trimming and lowering case. "vt220", "ansi", "sun-color" and
// "wyse60" are refused, while "xterm-256color" is accepted. An empty TERM is refused.
bool modernTerminal(std::string_view term) {
  std::string t = base::ToLowerASCII(base::TrimSpace(term));
  if (t.empty() || t == "dumb" || t == "linux" || t == "console" || t == "unknown") return false;
  for (std::string_view old : {"vt", "ansi", "sun", "wyse"}) {
    if (base::HasPrefix(t, old)) return false;
  }
  return true;
}

// Unicode needs both a UTF-8 locale and a modern TERM. For example LANG=C.UTF-8 with TERM=linux
// gives "ascii".
std::string DetectGlyphs(const GlyphEnv& env) {
  std::string icons(base::TrimSpace(env.Icons));
  if (!icons.empty()) {
    icons = base::ToLowerASCII(icons);
    // "full" and "vt100" are start-up words only; here they mean detection.
    if (icons == "safe" || icons == "ascii" || icons == "plain") return "ascii";
    if (icons == "utf8" || icons == "utf-8" || icons == "unicode") return "unicode";
  }
  return LocaleIsUTF8(env) && modernTerminal(env.Term) ? "unicode" : "ascii";
}

std::string DetectGlyphs() { return DetectGlyphs(CurrentGlyphEnv()); }

// Empty, "auto" and any unknown word all defer to detection under env.
std::string GlyphSetFor(std::string_view word, const GlyphEnv& env) {
  std::string w = base::ToLowerASCII(base::TrimSpace(word));
  if (w == "full" || w == "utf8" || w == "utf-8" || w == "unicode") return "unicode";
  if (w == "safe" || w == "ascii" || w == "plain" || w == "vt100") return "ascii";
  return DetectGlyphs(env);
}

// The choice is worked out before the lock is taken, and the whole set is then copied into the
// state, so the active set never points at a built-in set.
std::string SetGlyphs(std::string_view word) {
  const Glyphs& chosen =
      GlyphSetFor(word, CurrentGlyphEnv()) == "ascii" ? ASCIIGlyphs() : UnicodeGlyphs();
  GlyphState& s = state();
  std::lock_guard lock(s.mu);
  s.active = chosen;
  return s.active.Name;
}

void ForceGlyphs(std::string_view word) {
  {
    GlyphState& s = state();
    std::lock_guard lock(s.mu);
    s.pinned = true;
  }
  (void)SetGlyphs(word);
}

void ApplyGlyphSetting(std::string_view word) {
  {
    // The pinned check and the set happen under separate holds of the lock, for the same reason as
    // in ForceGlyphs.
    GlyphState& s = state();
    std::lock_guard lock(s.mu);
    if (s.pinned) return;
  }
  (void)SetGlyphs(word);
}

// Hands back a reference to the state's own set rather than a copy, so it shows later SetGlyphs
// calls.
const Glyphs& ActiveGlyphs() { return state().active; }

std::string ActiveGlyphsName() {
  GlyphState& s = state();
  std::lock_guard lock(s.mu);
  return s.active.Name;
}

bool GlyphsPinned() {
  GlyphState& s = state();
  std::lock_guard lock(s.mu);
  return s.pinned;
}

bool isASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string ASCIIFallback(std::string frame) {
  // On this path the frame is returned without a second buffer being built.
  if (isASCII(frame)) return frame;
  const std::string_view in(frame);
  const size_t n = in.size();
  std::string out;
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c == 0x1b) {
      if (i + 1 >= n) {  // a lone ESC at the end
        out.push_back('\x1b');
        break;
      }
      const char next = in[i + 1];
      size_t j = i + 2;
      // CSI runs through its final byte in 0x40 to 0x7e, so "\x1b[31m" stops after 'm'. A sequence
      // with no final byte is copied to the end of the frame.
      if (next == '[') {
        while (j < n) {
          const auto b = static_cast<unsigned char>(in[j]);
          ++j;
          if (b >= 0x40 && b <= 0x7e) break;
        }
      } else if (next == ']') {
        // Up to and including BEL, or up to the ESC of a terminating ESC "\",
        // which the next round copies as a pair.
        while (j < n && in[j] != '\a' && in[j] != '\x1b') ++j;
        if (j < n && in[j] == '\a') ++j;
      }
      // Any other escape is copied as ESC plus the next byte. Bytes inside a sequence are never
      // replaced.
      out.append(in.substr(i, j - i));
      i = j;
      continue;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    base::DecodedRune d = base::DecodeRune(in.substr(i));
    // An undecodable byte counts as one character of its own. A character
    // without a stand-in becomes one "?" per cell it took (none for a
    // combining mark or a zero-width one), so the row keeps its width.
    if (d.rune == base::kRuneError && d.size <= 1) {
      out.push_back('?');
    } else if (const char* text = replacementFor(d.rune)) {
      // For example "╭" becomes "+" and "…" becomes "..".
      out.append(text);
    } else {
      out.append(static_cast<size_t>(RuneWidth(d.rune)), '?');
    }
    // A reported size below 1 still moves forward one byte, so the loop always progresses.
    i += static_cast<size_t>(d.size < 1 ? 1 : d.size);
  }
  return out;
}

}  // namespace trel::style
