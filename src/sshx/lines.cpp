#include "sshx/lines.hpp"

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

void LineAssembler::Chunk(std::string_view chunk, const base::Time& at, std::vector<Line>& out) {
  texts_.clear();
  split_.splitLines(chunk, texts_);
  if (texts_.empty()) return;
  for (const auto& t : texts_) batch_.push_back(makeLine(t, at));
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
  const size_t first = out.size();  // lines before this belong to earlier chunks
  for (char c : chunk) {
    switch (c) {
      case '\b':
        if (!pending_.empty()) pending_.pop_back();
        break;
      case '\n':
        if (!(cr_ && pending_.empty())) out.push_back(expandTabs(pending_));
        pending_.clear();
        cr_ = false;
        break;
      case '\r':
        if (pending_.empty()) break;
        if (cr_ && out.size() > first) {
          // A line rewritten in place (a progress counter): keep the latest.
          out.back() = expandTabs(pending_);
        } else {
          out.push_back(expandTabs(pending_));
        }
        pending_.clear();
        cr_ = true;
        break;
      default:
        pending_.push_back(c);
    }
  }
  if (pending_.size() > kMaxPending) pending_.erase(0, pending_.size() - kMaxPending);
}

Line makeLine(std::string_view text, const base::Time& at) {
  if (text.size() > kMaxLineRunes) text = text.substr(0, prefixOfRunes(text, kMaxLineRunes));
  Line line;
  line.Time = at;
  if (!style::IsPlainANSI(text)) {
    line.Raw = style::StripANSI(text);
    line.Segs = style::ParseANSI(text);
    return line;
  }
  line.Raw.assign(text);
  return line;
}

Line makeLine(std::string_view text) { return makeLine(text, base::Now()); }

}  // namespace trel::sshx
