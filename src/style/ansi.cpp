#include "style/ansi.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "style/ansi_palette.hpp"

namespace trel::style {
namespace {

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

// Resolves table colours through the thread's copy, looked up on first use:
// the copy cannot change while this thread parses one line.
class Palette {
 public:
  const std::string& entry(int i) {
    if (table_ == nullptr) table_ = &ThreadANSIPalette();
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
  const ANSIPaletteTable* table_ = nullptr;
};

// Reads the codes of one SGR sequence left to right, without storing them.
class Codes {
 public:
  explicit Codes(std::string_view params) : p_(params) {}
  bool done() const { return done_; }
  // The next field's value: empty counts as 0, any non-digit makes it -1;
  // long digit runs saturate well above every meaningful value.
  int next() {
    int v = 0;
    bool digits = true;
    size_t k = pos_;
    for (; k < p_.size() && p_[k] != ';'; ++k) {
      const char c = p_[k];
      if (c < '0' || c > '9') {
        digits = false;
      } else if (v < 1000000) {
        v = v * 10 + (c - '0');
      }
    }
    if (k >= p_.size()) {
      done_ = true;
    } else {
      pos_ = k + 1;
    }
    return digits ? v : -1;
  }
  // Codes not read yet.
  size_t left() const {
    if (done_) return 0;
    size_t n = 1;
    for (size_t k = pos_; k < p_.size(); ++k) n += p_[k] == ';' ? 1 : 0;
    return n;
  }

 private:
  std::string_view p_;
  size_t pos_ = 0;
  bool done_ = false;
};

// Applies one extended colour (38 or 48) whose codes follow in codes.
void extendedColour(Codes& codes, std::string& colour, Palette& pal) {
  const size_t left = codes.left();
  if (left < 2) return;
  Codes ahead = codes;  // only the 38 or 48 itself is consumed on a mismatch
  const int kind = ahead.next();
  if (kind == 5) {
    colour = pal.xterm256(ahead.next());
    codes = ahead;
  } else if (kind == 2 && left >= 4) {
    const int r = ahead.next();
    const int g = ahead.next();
    const int b = ahead.next();
    colour = rgbHex(r, g, b);
    codes = ahead;
  }
}

// Turning an attribute off (22, 23, 24, 27) is ignored: attributes stay on
// until a reset, which is how the devices we talk to are drawn.
// Every field back to the default, keeping the colour strings' storage.
void resetStyle(RunStyle& st) {
  st.Fg.clear();
  st.Bg.clear();
  st.Bold = st.Dim = st.Italic = st.Underline = st.Reverse = st.Faint = false;
}

void applySGR(RunStyle& st, std::string_view params, Palette& pal) {
  if (params.empty()) {
    resetStyle(st);
    return;
  }
  Codes codes(params);
  while (!codes.done()) {
    const int c = codes.next();
    switch (c) {
      case 0:
        resetStyle(st);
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
        extendedColour(codes, st.Fg, pal);
        break;
      case 39:
        st.Fg.clear();
        break;
      case 48:
        extendedColour(codes, st.Bg, pal);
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
// C1 controls (0xC2 0x80-0x9F), which some terminals obey like ESC, and a
// 0xC2 lead byte that does not start a printable character.
constexpr bool plainByte(unsigned char b) { return b == '\t' || (b >= 0x20 && b != 0x7f); }

// 1 for the bytes the plain-run loop stops at: non-plain ones and 0xC2.
constexpr std::array<uint8_t, 256> kStop = [] {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    const auto u = static_cast<unsigned char>(b);
    t[u] = (!plainByte(u) || u == 0xc2) ? 1 : 0;
  }
  return t;
}();

// True when all 8 bytes at p are printable ASCII (0x20-0x7e), the bulk of
// device output, so runs of it are skipped a word at a time.
inline bool printableWord(const char* p) {
  uint64_t x;
  std::memcpy(&x, p, sizeof x);
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  const uint64_t below20 = (x - kOnes * 0x20) & ~x & kHigh;
  const uint64_t y = x ^ (kOnes * 0x7f);
  const uint64_t isDel = (y - kOnes) & ~y & kHigh;
  return ((x & kHigh) | below20 | isDel) == 0;
}

// The end of the run of plain text that starts at i.
inline size_t plainEnd(std::string_view s, size_t i) {
  const size_t n = s.size();
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  size_t j = i;
  while (j + 8 <= n && printableWord(s.data() + j)) j += 8;
  while (j < n) {
    if (kStop[at(j)] == 0) {
      ++j;
      continue;
    }
    // 0xC2 is kept only with the continuation byte of a printable
    // character, so that no C1 control can form from the lead byte and
    // whatever follows once the bytes between them are dropped.
    if (at(j) != 0xc2 || j + 1 >= n || at(j + 1) < 0xa0 || at(j + 1) > 0xbf) break;
    j += 2;
  }
  return j;
}

inline bool isPrivateMarker(char c) { return c == '<' || c == '=' || c == '>' || c == '?'; }

// Walks text once, handing plain runs to sink.text and the parameters of
// each SGR sequence to sink.sgr; everything else of an escape is dropped.
template <typename Sink>
void walk(std::string_view s, Sink& sink) {
  const size_t n = s.size();
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  size_t i = 0;
  while (i < n) {
    const size_t j = plainEnd(s, i);
    if (j > i) sink.text(std::string_view(s.data() + i, j - i));
    if (j >= n) return;
    i = j;
    const unsigned char b = at(i);
    if (b == 0xc2) {  // a C1 control in UTF-8, or a lead byte without its character
      i += (i + 1 < n && at(i + 1) >= 0x80 && at(i + 1) <= 0x9f) ? 2 : 1;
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
        const std::string_view params(s.data() + i + 2, k - i - 2);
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
  RunStyle style;
  Palette palette;
  bool open = false;  // the last segment is the current run
  void text(std::string_view t) {
    if (!open) {
      Segment& seg = segs.emplace_back();
      seg.Text.assign(t);
      seg.SGR = style;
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
  sink.segs.reserve(4);
  walk(text, sink);
  return std::move(sink.segs);
}

bool IsPlainANSI(std::string_view text) { return plainEnd(text, 0) == text.size(); }

std::string StripANSI(std::string_view text) {
  StripSink sink;
  sink.out.reserve(text.size());
  walk(text, sink);
  return std::move(sink.out);
}

}  // namespace trel::style
