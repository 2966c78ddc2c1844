#include "sshx/ansi.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace trel::sshx {
namespace {

const ANSIPaletteTable kInitialPalette = {
    "#3a3a42", "#c96a6a", "#9fb08e", "#c9b06a", "#7e8ca0", "#a98fb6", "#7fa7a3", "#c9c9cf",
    "#5b5b66", "#e08a8a", "#c8d6bb", "#e6d29a", "#a8b4c6", "#cbb6d6", "#a9c8c4", "#f2f2f5",
};
constexpr const char* kInitialBg = "#0b0c10";
constexpr const char* kInitialFg = "#dedee2";

// The table and terminal colours are replaced by the interface while session
// threads parse; one lock guards both. Readers take the table as a shared
// snapshot, so a parse sees one whole table even if a theme changes midway.
struct ColourState {
  std::shared_mutex mu;
  std::shared_ptr<const ANSIPaletteTable> table =
      std::make_shared<const ANSIPaletteTable>(kInitialPalette);
  TerminalColors term{kInitialBg, kInitialFg};
};

ColourState& colours() {
  static ColourState s;
  return s;
}

std::shared_ptr<const ANSIPaletteTable> paletteSnapshot() {
  ColourState& s = colours();
  std::shared_lock lock(s.mu);
  return s.table;
}

constexpr int kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

std::string rgbHex(int r, int g, int b) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(7, '#');
  int i = 1;
  for (int v : {r, g, b}) {
    v = std::clamp(v, 0, 255);
    out[static_cast<size_t>(i++)] = kHex[v >> 4];
    out[static_cast<size_t>(i++)] = kHex[v & 15];
  }
  return out;
}

// Resolves table colours through one snapshot taken on first use, so a line
// without table colours never touches the lock.
class Palette {
 public:
  const std::string& entry(int i) {
    if (table_ == nullptr) {
      hold_ = paletteSnapshot();
      table_ = hold_.get();
    }
    return (*table_)[static_cast<size_t>(i)];
  }

  std::string xterm256(int n) {
    if (n < 0) return {};
    if (n < 16) return entry(n);
    if (n < 232) {
      const int k = n - 16;
      return rgbHex(kCubeLevels[k / 36], kCubeLevels[(k / 6) % 6], kCubeLevels[k % 6]);
    }
    const int grey = 10 * n - 2312;  // 232 gives 8, 255 gives 238
    return rgbHex(grey, grey, grey);
  }

 private:
  std::shared_ptr<const ANSIPaletteTable> hold_;
  const ANSIPaletteTable* table_ = nullptr;
};

// Field values: empty counts as 0, any non-digit makes the field -1. Long
// digit runs saturate well above every meaningful value.
int fieldValue(std::string_view f) {
  int v = 0;
  for (char c : f) {
    if (c < '0' || c > '9') return -1;
    if (v < 1000000) v = v * 10 + (c - '0');
  }
  return v;
}

// Parameter codes of one SGR sequence, held inline for the usual short ones.
class Codes {
 public:
  explicit Codes(std::string_view params) {
    size_t start = 0;
    while (true) {
      size_t semi = params.find(';', start);
      push(fieldValue(params.substr(start, semi == std::string_view::npos ? semi : semi - start)));
      if (semi == std::string_view::npos) break;
      start = semi + 1;
    }
  }
  size_t size() const { return size_; }
  int operator[](size_t i) const { return i < kInline ? inline_[i] : more_[i - kInline]; }

 private:
  static constexpr size_t kInline = 16;
  void push(int v) {
    if (size_ < kInline) {
      inline_[size_] = v;
    } else {
      more_.push_back(v);
    }
    ++size_;
  }
  int inline_[kInline] = {};
  std::vector<int> more_;
  size_t size_ = 0;
};

// Applies one extended colour (38 or 48) starting at codes[i]; returns the
// index of the last code consumed.
size_t extendedColour(const Codes& codes, size_t i, std::string& colour, Palette& pal) {
  const size_t left = codes.size() - i - 1;
  if (left >= 2 && codes[i + 1] == 5) {
    colour = pal.xterm256(codes[i + 2]);
    return i + 2;
  }
  if (left >= 4 && codes[i + 1] == 2) {
    colour = rgbHex(codes[i + 2], codes[i + 3], codes[i + 4]);
    return i + 4;
  }
  return i;
}

// Turning an attribute off (22, 23, 24, 27) is ignored: attributes stay on
// until a reset, which is how the devices we talk to are drawn.
void applySGR(Style& st, std::string_view params, Palette& pal) {
  if (params.empty()) {
    st = Style{};
    return;
  }
  const Codes codes(params);
  for (size_t i = 0; i < codes.size(); ++i) {
    const int c = codes[i];
    switch (c) {
      case 0:
        st = Style{};
        break;
      case 1:
        st.Bold = true;
        break;
      case 2:
        st.Faint = true;
        break;
      case 3:
        st.Italic = true;
        break;
      case 4:
        st.Underline = true;
        break;
      case 7:
        st.Reverse = true;
        break;
      case 38:
        i = extendedColour(codes, i, st.Fg, pal);
        break;
      case 39:
        st.Fg.clear();
        break;
      case 48:
        i = extendedColour(codes, i, st.Bg, pal);
        break;
      case 49:
        st.Bg.clear();
        break;
      default:
        if (c >= 30 && c <= 37) {
          st.Fg = pal.entry(c - 30);
        } else if (c >= 40 && c <= 47) {
          st.Bg = pal.entry(c - 40);
        } else if (c >= 90 && c <= 97) {
          st.Fg = pal.entry(c - 82);
        } else if (c >= 100 && c <= 107) {
          st.Bg = pal.entry(c - 92);
        }
        break;
    }
  }
}

// Bytes of plain text: TAB, printable ASCII and every byte from 0x80 up.
// Other control bytes and DEL are dropped, and so are the UTF-8 forms of the
// C1 controls (0xC2 0x80-0x9F), which some terminals obey like ESC.
inline bool plainByte(unsigned char b) { return b == '\t' || (b >= 0x20 && b != 0x7f); }

inline bool isPrivateMarker(char c) { return c == '<' || c == '=' || c == '>' || c == '?'; }

// Walks text once, handing plain runs to sink.text and the parameters of
// each SGR sequence to sink.sgr; everything else of an escape is dropped.
template <typename Sink>
void walk(std::string_view s, Sink& sink) {
  const size_t n = s.size();
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  size_t i = 0;
  while (i < n) {
    // Plain run.
    size_t j = i;
    while (j < n) {
      const unsigned char b = at(j);
      if (!plainByte(b)) break;
      if (b == 0xc2 && j + 1 < n && at(j + 1) >= 0x80 && at(j + 1) <= 0x9f) break;
      ++j;
    }
    if (j > i) sink.text(s.substr(i, j - i));
    if (j >= n) return;
    i = j;
    const unsigned char b = at(i);
    if (b == 0xc2) {  // a C1 control in UTF-8
      i += 2;
      continue;
    }
    if (b != 0x1b) {  // another control byte
      ++i;
      continue;
    }
    if (i + 1 >= n) return;  // a lone ESC at the end
    const char kind = s[i + 1];
    if (kind == '[') {
      size_t k = i + 2;
      while (k < n && at(k) >= 0x20 && at(k) <= 0x3f) ++k;
      if (k >= n) return;  // no final byte: the rest goes
      if (s[k] == 'm') {
        std::string_view params = s.substr(i + 2, k - i - 2);
        // Private-marker sequences (ESC[>4;2m and the like) set terminal
        // modes, not colours.
        if (params.empty() || !isPrivateMarker(params[0])) sink.sgr(params);
      }
      i = k + 1;
    } else if (kind == ']') {
      size_t k = i + 2;
      while (k < n && s[k] != '\a' && s[k] != '\x1b') ++k;
      if (k >= n) return;  // unterminated: the rest goes
      i = s[k] == '\a' ? k + 1 : k + 2;  // BEL, or ESC and the byte after it
    } else if (at(i + 1) >= 0x20 && at(i + 1) <= 0x2f) {
      // ESC, intermediate bytes and a final byte, as in the character set
      // designation ESC ( B that ncurses puts before every reset: the B is
      // part of the sequence, not text.
      size_t k = i + 1;
      while (k < n && at(k) >= 0x20 && at(k) <= 0x2f) ++k;
      if (k < n && at(k) >= 0x30 && at(k) <= 0x7e) ++k;
      i = k;
    } else {
      i += 2;
    }
  }
}

struct StripSink {
  std::string out;
  void text(std::string_view t) { out.append(t); }
  void sgr(std::string_view) {}
};

struct SegmentSink {
  std::vector<Segment> segs;
  Style style;
  Palette palette;
  bool open = false;  // the last segment is the current run
  void text(std::string_view t) {
    if (!open) {
      segs.push_back(Segment{std::string(t), style});
      open = true;
    } else {
      segs.back().Text.append(t);
    }
  }
  // Every SGR cuts the run, even when the style stays the same.
  void sgr(std::string_view params) {
    open = false;
    applySGR(style, params, palette);
  }
};

}  // namespace

std::vector<Segment> ParseANSI(std::string_view text) {
  SegmentSink sink;
  if (text.empty()) return {};
  sink.segs.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\x1b')) / 2 + 1);
  walk(text, sink);
  return std::move(sink.segs);
}

std::string StripANSI(std::string_view text) {
  StripSink sink;
  sink.out.reserve(text.size());
  walk(text, sink);
  return std::move(sink.out);
}

void SetANSIPalette(const ANSIPaletteTable& colors) {
  auto table = std::make_shared<const ANSIPaletteTable>(colors);
  ColourState& s = colours();
  std::unique_lock lock(s.mu);
  s.table = std::move(table);
}

void SetTerminalColors(std::string_view bg, std::string_view fg) {
  ColourState& s = colours();
  std::unique_lock lock(s.mu);
  if (!bg.empty()) s.term.Bg = std::string(bg);
  if (!fg.empty()) s.term.Fg = std::string(fg);
}

ANSIPaletteTable ANSIPalette() { return *paletteSnapshot(); }

TerminalColors CurrentTerminalColors() {
  ColourState& s = colours();
  std::shared_lock lock(s.mu);
  return s.term;
}

const ANSIPaletteTable& DefaultANSIPalette() { return kInitialPalette; }

TerminalColors DefaultTerminalColors() { return TerminalColors{kInitialBg, kInitialFg}; }

}  // namespace trel::sshx
