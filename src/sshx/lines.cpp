#include "sshx/lines.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "style/ansi.hpp"
#include "sshx/defaults.hpp"
#include "sshx/prompt.hpp"

namespace trel::sshx {

namespace {

// True for a byte that starts a code point (not a UTF-8 continuation byte).
inline bool startsRune(unsigned char c) { return (c & 0xC0) != 0x80; }

// Byte length of the first `n` code points of s, counting every byte that
// does not continue a sequence as the start of one.
size_t prefixOfRunes(std::string_view s, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (startsRune(static_cast<unsigned char>(s[i]))) {
      if (count == n) return i;
      ++count;
    }
  }
  return s.size();
}

std::string_view trimBlanksRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

void moveAll(std::vector<Line>& from, std::vector<Line>& to) {
  if (to.empty()) {
    to.swap(from);
  } else {
    for (auto& l : from) to.push_back(std::move(l));
  }
  from.clear();
}

}  // namespace

std::string applyCursorLeft(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::vector<size_t> shown;  // where each visible code point of out starts
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {
      size_t j = i + 2;
      while (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x30 &&
             static_cast<unsigned char>(text[j]) <= 0x3f) {
        ++j;
      }
      while (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x20 &&
             static_cast<unsigned char>(text[j]) <= 0x2f) {
        ++j;
      }
      if (j == text.size()) {  // cut short: kept for the escape parser
        out.append(text.substr(i));
        break;
      }
      const std::string_view params = text.substr(i + 2, j - i - 2);
      if (text[j] == 'D' && params.find_first_not_of("0123456789") == std::string_view::npos) {
        size_t n = 0;
        for (char d : params) n = std::min<size_t>(n * 10 + static_cast<size_t>(d - '0'), kMaxPending);
        if (params.empty()) n = 1;
        n = std::min(n, shown.size());
        if (n > 0) {
          out.resize(shown[shown.size() - n]);
          shown.resize(shown.size() - n);
        }
      } else {
        out.append(text.substr(i, j + 1 - i));
      }
      i = j + 1;
      continue;
    }
    if (startsRune(c)) shown.push_back(out.size());
    out.push_back(static_cast<char>(c));
    ++i;
  }
  return out;
}

LineAssembler::LineAssembler(TimePoint start)
    : next_(start + std::chrono::duration_cast<TimePoint::duration>(kAssembleTick)) {}

namespace {

// What a byte is to the splitter: plain text, the end or an edit of the
// line, a tab, or a byte that may need stripping (controls, DEL, and 0xC2,
// which may start a C1 control).
enum : uint8_t { kPlain, kEdit, kTab, kOdd };
constexpr std::array<uint8_t, 256> kByteKind = [] {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    if (b == '\n' || b == '\r' || b == '\b') {
      t[static_cast<size_t>(b)] = kEdit;
    } else if (b == '\t') {
      t[static_cast<size_t>(b)] = kTab;
    } else if (b < 0x20 || b == 0x7f || b == 0xc2) {
      t[static_cast<size_t>(b)] = kOdd;
    }
  }
  return t;
}();

// The first byte from p on that is not plain text (end when there is none).
// Where the target has vector units (SSE2 on x86-64, NEON: arm64's ASIMD
// or a 32-bit build for NEON) sixteen bytes are looked at together through
// the compiler's vector types, so a plain line costs a few instructions per
// sixteen bytes rather than a look-up per byte. Without them (Debian's
// armhf baseline, VFPv3-D16) the compiler expands that code piecewise, some
// three times slower than the look-up per byte.
const char* nextNotPlain(const char* p, const char* end) {
#if defined(__SSE2__) || defined(__ARM_NEON)
  if constexpr (std::endian::native == std::endian::little) {
    using Bytes = unsigned char __attribute__((vector_size(16)));
    while (end - p >= 16) {
      Bytes v;
      std::memcpy(&v, p, sizeof v);
      const auto odd = (v < 0x20) | (v == 0x7f) | (v == 0xc2);
      uint64_t half[2];
      std::memcpy(half, &odd, sizeof half);
      if (half[0] != 0) return p + std::countr_zero(half[0]) / 8;
      if (half[1] != 0) return p + 8 + std::countr_zero(half[1]) / 8;
      p += 16;
    }
  }
#endif
  while (p < end && kByteKind[static_cast<unsigned char>(*p)] == kPlain) ++p;
  return p;
}

// The assembler's sink: completed texts become lines of the batch in place.
struct batchSink {
  std::vector<Line>& batch;
  const base::Time& at;
  std::string tabbed;  // a text with tabs, expanded
  std::string erased;  // a text with cursor-left moves, applied

  void fill(Line& line, std::string_view text, unsigned marks) {
    if ((marks & LineSplitter::kMayHaveEscapes) != 0 && text.find("\x1b[") != std::string_view::npos) {
      erased = applyCursorLeft(text);
      text = erased;
    }
    if ((marks & LineSplitter::kMayHaveTab) != 0) {
      tabbed = expandTabs(text);
      text = tabbed;
    }
    fillLine(line, text, at, (marks & LineSplitter::kMayHaveEscapes) != 0);
    line.Complete = true;
    line.Continues = (marks & LineSplitter::kContinues) != 0;
  }
  void push(std::string_view text, unsigned marks) { fill(batch.emplace_back(), text, marks); }
  void replaceLast(std::string_view text, unsigned marks) { fill(batch.back(), text, marks); }
  // Takes back the last line, while it has not gone out yet.
  bool dropLast() {
    if (batch.empty()) return false;
    batch.pop_back();
    return true;
  }
};

struct textSink {
  std::vector<std::string>& out;
  void push(std::string_view text, unsigned /*marks*/) { out.push_back(expandTabs(text)); }
  void replaceLast(std::string_view text, unsigned /*marks*/) { out.back() = expandTabs(text); }
  bool dropLast() {
    if (out.empty()) return false;
    out.pop_back();
    return true;
  }
};

// ESC [ K (or 0 K, 2 K): the line is cleared.
bool erasesLine(std::string_view text) {
  return text.starts_with("\x1b[K") || text.starts_with("\x1b[0K") || text.starts_with("\x1b[2K");
}

}  // namespace

template <typename Sink>
void LineSplitter::cut(std::string_view chunk, Sink& sink) {
  bool pushed = false;  // a text went to the sink during this chunk
  const char* p = chunk.data();
  const char* const end = p + chunk.size();
  unsigned marks = pendingMarks_;
  while (p < end) {
    const char* q = p;
    uint8_t kind = kPlain;
    for (; (q = nextNotPlain(q, end)) < end; ++q) {
      kind = kByteKind[static_cast<unsigned char>(*q)];
      if (kind == kEdit) break;
      marks |= kind == kTab ? kMayHaveTab : kMayHaveEscapes;
    }
    if (q == end) {
      pending_.append(p, end);
      break;
    }
    // The line so far: a run of the chunk alone is used where it lies.
    std::string_view text;
    if (pending_.empty()) {
      text = std::string_view(p, static_cast<size_t>(q - p));
    } else {
      pending_.append(p, q);
      text = pending_;
    }
    const char c = *q;
    p = q + 1;
    // Blanks ended by a carriage return and then overwritten are a pager's
    // text erased (CR, blanks, CR); followed by a line feed they are a line.
    // The line a lone carriage return ended, overwritten by blanks or
    // cleared (CR, ESC [ K): a pager's text the device took back, however
    // the bytes fell into reads.
    bool erased = false;
    if (!blankCR_ && cr_ && erasesLine(text)) erased = sink.dropLast();
    if (blankCR_) {
      if (c == '\r' && text.empty()) continue;
      blankCR_ = false;
      if (blankOverwrites_ && !(c == '\n' && text.empty())) erased = sink.dropLast();
      if (c == '\n' && text.empty()) {
        if (blankReplaces_ && pushed) {
          sink.replaceLast(std::string_view(blank_), 0);
        } else {
          sink.push(std::string_view(blank_), 0);
        }
        pushed = true;
        cr_ = false;
        afterPartial_ = false;
        pending_.clear();
        marks = 0;
        continue;
      }
    }
    if (c != '\b' && afterPartial_) {
      afterPartial_ = false;
      if (!text.empty()) marks |= kContinues;
    }
    if (c == '\b') {
      if (pending_.empty()) pending_.assign(text);
      if (!pending_.empty()) pending_.pop_back();
      continue;
    }
    if (c == '\n') {
      if (!(cr_ && text.empty())) {
        sink.push(text, marks);
        pushed = true;
      }
      cr_ = false;
    } else {  // '\r'
      if (text.empty()) continue;
      if (text.find_first_not_of(' ') == std::string_view::npos) {
        blank_.assign(text);
        blankCR_ = true;
        blankReplaces_ = cr_ && pushed;
        blankOverwrites_ = cr_;
        pending_.clear();
        marks = 0;
        continue;
      }
      if (cr_ && pushed && !erased) {
        // A line rewritten in place (a progress counter): keep the latest.
        sink.replaceLast(text, marks);
      } else {
        sink.push(text, marks);
        pushed = true;
      }
      cr_ = true;
    }
    pending_.clear();
    marks = 0;
  }
  if (pending_.empty()) marks = 0;
  pendingMarks_ = marks;
  if (pending_.size() > kMaxPending) pending_.erase(0, pending_.size() - kMaxPending);
}

void LineAssembler::Chunk(std::string_view chunk, const base::Time& at, std::vector<Line>& out) {
  const size_t before = batch_.size();
  batchSink sink{batch_, at, {}, {}};
  split_.cut(chunk, sink);
  if (batch_.size() == before) return;
  if (batch_.size() >= kBatchNow) moveAll(batch_, out);
}

void LineAssembler::Advance(TimePoint now, std::vector<Line>& out) {
  const auto period = std::chrono::duration_cast<TimePoint::duration>(kAssembleTick);
  if (!armed_) {
    if (!waiting()) return;
    // The first tick of the old phase not before now.
    armed_ = true;
    if (next_ < now) next_ += ((now - next_ + period - TimePoint::duration(1)) / period) * period;
  }
  if (now < next_) return;
  next_ = now + period;
  moveAll(batch_, out);
  const std::string& p = split_.pending();
  if (p.empty()) {
    havePartial_ = false;
  } else if (PromptShape(trimBlanksRight(p)) || (havePartial_ && p == lastPartial_)) {
    // Pager text erased by cursor-left moves leaves nothing to show.
    std::string text = (split_.pendingMarks() & LineSplitter::kMayHaveEscapes) != 0 ? applyCursorLeft(p) : p;
    if (!text.empty()) out.push_back(makeLine(expandTabs(text)));
    split_.clearPending();
    havePartial_ = false;
  } else {
    lastPartial_ = p;
    havePartial_ = true;
  }
  armed_ = waiting();
}

void LineAssembler::End(std::vector<Line>& out) {
  if (!split_.pending().empty()) batch_.push_back(makeLine(split_.pending()));
  split_.clearPending();
  moveAll(batch_, out);
}

std::string expandTabs(std::string_view text) {
  if (text.find('\t') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  size_t col = 0;
  for (char c : text) {
    if (c == '\t') {
      const size_t n = 8 - col % 8;
      out.append(n, ' ');
      col += n;
      continue;
    }
    out.push_back(c);
    if (startsRune(static_cast<unsigned char>(c))) ++col;
  }
  return out;
}

void LineSplitter::splitLines(std::string_view chunk, std::vector<std::string>& out) {
  textSink sink{out};
  cut(chunk, sink);
}

void fillLine(Line& line, std::string_view text, const base::Time& at, bool mayHaveEscapes) {
  if (text.size() > kMaxLineRunes) text = text.substr(0, prefixOfRunes(text, kMaxLineRunes));
  line.Time = at;
  line.LostBefore = 0;
  if (mayHaveEscapes && !style::IsPlainANSI(text)) {
    line.Raw = style::StripANSI(text);
    line.Segs = style::ParseANSI(text);
    return;
  }
  line.Raw.assign(text);
  line.Segs.clear();
}

Line makeLine(std::string_view text, const base::Time& at) {
  Line line;
  fillLine(line, text, at);
  return line;
}

Line makeLine(std::string_view text) { return makeLine(text, base::Now()); }

}  // namespace trel::sshx
