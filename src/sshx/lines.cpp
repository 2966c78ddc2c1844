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

  void fill(Line& line, std::string_view text, unsigned marks) {
    if ((marks & LineSplitter::kMayHaveTab) != 0) {
      tabbed = expandTabs(text);
      text = tabbed;
    }
    fillLine(line, text, at, (marks & LineSplitter::kMayHaveEscapes) != 0);
  }
  void push(std::string_view text, unsigned marks) { fill(batch.emplace_back(), text, marks); }
  void replaceLast(std::string_view text, unsigned marks) { fill(batch.back(), text, marks); }
};

struct textSink {
  std::vector<std::string>& out;
  void push(std::string_view text, unsigned /*marks*/) { out.push_back(expandTabs(text)); }
  void replaceLast(std::string_view text, unsigned /*marks*/) { out.back() = expandTabs(text); }
};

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
      if (cr_ && pushed) {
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
  batchSink sink{batch_, at, {}};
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
  } else if (IsPrompt(trimBlanksRight(p), "") || (havePartial_ && p == lastPartial_)) {
    out.push_back(makeLine(expandTabs(p)));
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
