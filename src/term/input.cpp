#include "term/input.hpp"

#include <array>

#include "base/text.hpp"

namespace trel::term {
namespace {

constexpr std::string_view kPasteEnd = "\x1b[201~";
// A control sequence longer than this without its final byte is garbage,
// not something to wait for.
constexpr size_t kMaxSequence = 64;

Key named(std::string name) {
  Key k;
  k.name = std::move(name);
  return k;
}

Key typed(std::string_view ch) {
  Key k;
  k.name = std::string(ch);
  k.text = std::string(ch);
  return k;
}

// The name of a C0 control byte or DEL, as the terminal means it.
std::string controlName(unsigned char b) {
  switch (b) {
    case 0x00: return "ctrl+@";
    case 0x08: return "backspace";  // ctrl+h, and the erase key of some terminals
    case 0x09: return "tab";
    case 0x0d: return "enter";
    case 0x1b: return "esc";
    case 0x1c: return "ctrl+\\";
    case 0x1d: return "ctrl+]";
    case 0x1e: return "ctrl+^";
    case 0x1f: return "ctrl+_";
    case 0x7f: return "backspace";
    default: break;
  }
  std::string n = "ctrl+";
  n.push_back(static_cast<char>('a' + b - 1));
  return n;
}

bool isControl(unsigned char b) { return b < 0x20 || b == 0x7f; }

// Bytes a UTF-8 sequence with this lead byte takes; 0 for a byte that
// cannot start one.
size_t utf8Length(unsigned char b) {
  if (b >= 0xc2 && b <= 0xdf) return 2;
  if (b >= 0xe0 && b <= 0xef) return 3;
  if (b >= 0xf0 && b <= 0xf4) return 4;
  return 0;
}

enum class Utf8 { kWhole, kNeedMore, kInvalid };

// Classifies the character at the front of s (its lead byte >= 0x80).
Utf8 utf8At(std::string_view s, size_t& len) {
  len = utf8Length(static_cast<unsigned char>(s[0]));
  if (len == 0) return Utf8::kInvalid;
  for (size_t i = 1; i < len && i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xc0) != 0x80) return Utf8::kInvalid;
  }
  if (s.size() < len) {
    // The second byte's range is narrower after some leads; a wrong one
    // cannot become valid with more bytes.
    if (s.size() >= 2) {
      std::string probe(s);
      while (probe.size() < len) probe.push_back('\x80');
      auto d = base::DecodeRune(probe);
      if (static_cast<size_t>(d.size) != len) return Utf8::kInvalid;
    }
    return Utf8::kNeedMore;
  }
  auto d = base::DecodeRune(s.substr(0, len));
  return static_cast<size_t>(d.size) == len ? Utf8::kWhole : Utf8::kInvalid;
}

std::string replacement() {
  std::string r;
  base::AppendRune(r, base::kRuneError);
  return r;
}

// The text with every invalid byte replaced by U+FFFD.
std::string validUTF8(std::string_view s) {
  if (base::ValidUTF8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(s[i++]);
      continue;
    }
    auto d = base::DecodeRune(s.substr(i));
    if (d.rune == base::kRuneError && d.size <= 1) {
      base::AppendRune(out, base::kRuneError);
      ++i;
    } else {
      out.append(s.substr(i, static_cast<size_t>(d.size)));
      i += static_cast<size_t>(d.size);
    }
  }
  return out;
}

// Parameters of a control sequence: numbers separated by ';', an empty
// field counting as `dflt`; false when a field is not a number.
bool parseParams(std::string_view p, std::array<int, 4>& v, size_t& n, int dflt) {
  n = 0;
  v.fill(dflt);
  if (p.empty()) return true;
  size_t i = 0;
  while (true) {
    if (n == v.size()) return false;
    long long x = -1;
    while (i < p.size() && p[i] >= '0' && p[i] <= '9') {
      x = (x < 0 ? 0 : x) * 10 + (p[i] - '0');
      if (x > 100000) return false;
      ++i;
    }
    v[n++] = x < 0 ? dflt : static_cast<int>(x);
    if (i == p.size()) return true;
    if (p[i] != ';' && p[i] != ':') return false;
    ++i;
  }
}

// A key name with the xterm modifier parameter applied (1 + shift 1, alt 2,
// ctrl 4, meta 8); `shifted` adds shift for keys whose code already means
// it (rxvt's and the linux console's shift+F3..F10).
Key modified(std::string_view base_name, int mod, bool shifted = false) {
  Key k;
  int bits = mod > 1 ? mod - 1 : 0;
  bool shift = shifted || (bits & 1) != 0, alt = (bits & (2 | 8)) != 0, ctrl = (bits & 4) != 0;
  if (alt) k.name += "alt+";
  if (ctrl) k.name += "ctrl+";
  if (shift) k.name += "shift+";
  k.name += base_name;
  k.alt = alt;
  return k;
}

// rxvt marks a modified editing or function key by the final byte in place
// of '~': '$' shift, '^' ctrl, '@' ctrl+shift; as an xterm modifier.
int rxvtModifier(unsigned char f) {
  switch (f) {
    case '$': return 2;
    case '^': return 5;
    case '@': return 6;
    default: return 1;
  }
}

std::string_view cursorName(char f) {
  switch (f) {
    case 'A': return "up";
    case 'B': return "down";
    case 'C': return "right";
    case 'D': return "left";
    case 'H': return "home";
    case 'F': return "end";
    case 'P': return "f1";
    case 'Q': return "f2";
    case 'R': return "f3";
    case 'S': return "f4";
    default: return {};
  }
}

// A key by its number in ESC [ n ~; `shifted` for the numbers 25..34, which
// rxvt, the linux console and PuTTY send for shift+F3..F10 (a VT220's
// F13..F20 sit in the same places).
struct TildeKey {
  std::string_view name;
  bool shifted = false;
};

TildeKey tildeKey(int n) {
  switch (n) {
    case 1: case 7: return {"home"};
    case 2: return {"insert"};
    case 3: return {"delete"};
    case 4: case 8: return {"end"};
    case 5: return {"pgup"};
    case 6: return {"pgdown"};
    case 11: return {"f1"};
    case 12: return {"f2"};
    case 13: return {"f3"};
    case 14: return {"f4"};
    case 15: return {"f5"};
    case 17: return {"f6"};
    case 18: return {"f7"};
    case 19: return {"f8"};
    case 20: return {"f9"};
    case 21: return {"f10"};
    case 23: return {"f11"};
    case 24: return {"f12"};
    case 25: return {"f3", true};
    case 26: return {"f4", true};
    case 28: return {"f5", true};
    case 29: return {"f6", true};
    case 31: return {"f7", true};
    case 32: return {"f8", true};
    case 33: return {"f9", true};
    case 34: return {"f10", true};
    default: return {};
  }
}

// st's editing keys while the keypad is in normal mode: ESC [ <params>
// <final> forms that are no key anywhere else.
std::string_view stKeyName(std::string_view params, unsigned char f) {
  struct StKey {
    std::string_view params;
    unsigned char final;
    std::string_view name;
  };
  static constexpr StKey keys[] = {
      {"", 'P', "delete"},        {"2", 'K', "shift+delete"}, {"4", 'h', "insert"},
      {"4", 'l', "shift+insert"}, {"", 'L', "ctrl+insert"},   {"2", 'J', "shift+home"},
      {"", 'J', "ctrl+end"},      {"", 'K', "shift+end"},
  };
  for (const auto& k : keys) {
    if (k.params == params && k.final == f) return k.name;
  }
  return {};
}

// An SGR report tells a release by its final byte; an X10 one only by
// button 3.
enum class Press { kDown, kRelease };

// A mouse report's button byte (already without the X10 offset).
Mouse mouseFrom(int b, int x, int y, Press press) {
  Mouse m;
  m.x = x < 0 ? 0 : x;
  m.y = y < 0 ? 0 : y;
  m.shift = (b & 4) != 0;
  m.alt = (b & 8) != 0;
  m.ctrl = (b & 16) != 0;
  const int low = b & 3;
  if ((b & 64) != 0 && (b & 128) == 0) {
    static constexpr Mouse::Button wheel[] = {Mouse::Button::WheelUp, Mouse::Button::WheelDown,
                                              Mouse::Button::WheelLeft, Mouse::Button::WheelRight};
    m.button = wheel[low];
    m.action = Mouse::Action::Press;
    return m;
  }
  if ((b & 128) == 0) {
    static constexpr Mouse::Button buttons[] = {Mouse::Button::Left, Mouse::Button::Middle, Mouse::Button::Right,
                                                Mouse::Button::None};
    m.button = buttons[low];
  }
  if ((b & 32) != 0) {
    m.action = Mouse::Action::Motion;
  } else if (press == Press::kRelease || low == 3) {
    m.action = Mouse::Action::Release;
  } else {
    m.action = Mouse::Action::Press;
  }
  return m;
}

// The same event as pressed with alt (an ESC before it).
void addAlt(Event& ev) {
  if (auto* k = std::get_if<Key>(&ev)) {
    if (!k->alt && !k->paste) {
      k->alt = true;
      k->name = "alt+" + k->name;
      k->text.clear();  // a chord types nothing
    }
  } else if (auto* m = std::get_if<Mouse>(&ev)) {
    m->alt = true;
  }
}

}  // namespace

void CoalesceMotion(std::vector<Event>& events) {
  auto isMotion = [](const Event& e) {
    const auto* m = std::get_if<Mouse>(&e);
    return m != nullptr && m->action == Mouse::Action::Motion;
  };
  std::vector<Event> out;
  out.reserve(events.size());
  for (size_t i = 0; i < events.size(); ++i) {
    if (isMotion(events[i]) && i + 1 < events.size() && isMotion(events[i + 1])) continue;
    out.push_back(std::move(events[i]));
  }
  events = std::move(out);
}

std::vector<Event> Decoder::Feed(std::string_view bytes, Clock::time_point now) {
  std::vector<Event> out;
  pending_.append(bytes);
  last_ = now;
  decode(out, Tail::kKeep);
  return out;
}

std::optional<Decoder::Clock::time_point> Decoder::Deadline() const {
  if (inPaste_) return last_ + kPasteTimeout;
  if (pending_.empty()) return std::nullopt;
  return last_ + kEscTimeout;
}

std::vector<Event> Decoder::Expire(Clock::time_point now) {
  std::vector<Event> out;
  auto d = Deadline();
  if (!d || now < *d) return out;
  if (inPaste_) {
    endPaste(out);
    return out;
  }
  decode(out, Tail::kTake);
  return out;
}

void Decoder::decode(std::vector<Event>& out, Tail tail) {
  size_t pos = 0;
  while (true) {
    if (inPaste_) {
      pending_.erase(0, pos);
      pos = 0;
      takePaste(out);
      if (inPaste_) return;
      continue;
    }
    if (pos >= pending_.size()) break;
    size_t n = decodeOne(std::string_view(pending_).substr(pos), out, tail);
    if (n == 0) break;
    pos += n;
  }
  pending_.erase(0, pos);
}

void Decoder::emitPaste(std::vector<Event>& out) {
  Key k;
  k.text = validUTF8(paste_);
  k.paste = true;
  paste_.clear();
  inPaste_ = false;
  out.emplace_back(std::move(k));
}

void Decoder::endPaste(std::vector<Event>& out) {
  paste_ += pending_;
  pending_.clear();
  emitPaste(out);
}

void Decoder::takePaste(std::vector<Event>& out) {
  // The bound counts bytes from the paste's start and the cut waits until
  // the bytes show that no end marker starts within it, so where a paste
  // ends never depends on how the bytes were split into reads.
  const size_t room = kMaxPaste - paste_.size();
  const size_t end = pending_.find(kPasteEnd);
  if (end != std::string::npos && end <= room) {
    paste_.append(pending_, 0, end);
    pending_.erase(0, end + kPasteEnd.size());
    emitPaste(out);
    return;
  }
  if (pending_.size() >= room + kPasteEnd.size()) {
    paste_.append(pending_, 0, room);
    pending_.erase(0, room);
    emitPaste(out);
    return;
  }
  // Keep a tail that may be the start of the end marker, and nothing past
  // the bound.
  size_t keep = 0;
  for (size_t n = std::min(pending_.size(), kPasteEnd.size() - 1); n > 0; --n) {
    if (kPasteEnd.starts_with(std::string_view(pending_).substr(pending_.size() - n))) {
      keep = n;
      break;
    }
  }
  const size_t take = std::min(pending_.size() - keep, room);
  paste_.append(pending_, 0, take);
  pending_.erase(0, take);
}

size_t Decoder::decodeOne(std::string_view s, std::vector<Event>& out, Tail tail) {
  const auto b = static_cast<unsigned char>(s[0]);
  if (b == 0x1b) return decodeEscape(s, out, tail);
  if (isControl(b)) {
    out.emplace_back(named(controlName(b)));
    return 1;
  }
  if (b < 0x80) {
    out.emplace_back(typed(s.substr(0, 1)));
    return 1;
  }
  size_t len = 0;
  switch (utf8At(s, len)) {
    case Utf8::kWhole:
      out.emplace_back(typed(s.substr(0, len)));
      return len;
    case Utf8::kNeedMore:
      if (tail == Tail::kKeep) return 0;
      [[fallthrough]];
    case Utf8::kInvalid:
      out.emplace_back(typed(replacement()));
      return 1;
  }
  return 1;
}

size_t Decoder::decodeEscape(std::string_view s, std::vector<Event>& out, Tail tail) {
  if (s.size() == 1) {
    if (tail == Tail::kKeep) return 0;
    out.emplace_back(named("esc"));
    return 1;
  }
  const auto c = static_cast<unsigned char>(s[1]);
  if (c == '[') return decodeCSI(s, out, tail);
  if (c == 'O') return decodeSS3(s, out, tail);
  if (c == '\t') {
    // The linux console's shift+tab, as its terminfo gives it.
    out.emplace_back(named("shift+tab"));
    return 2;
  }
  if (c == 0x1b) {
    // ESC ESC [ A and the like: an old form of alt with a sequence.
    if (s.size() == 2) {
      if (tail == Tail::kKeep) return 0;
      out.emplace_back(named("esc"));
      return 1;
    }
    if (s[2] == '[' || s[2] == 'O') {
      std::vector<Event> inner;
      size_t n = decodeEscape(s.substr(1), inner, tail);
      if (n == 0) return 0;
      // A paste start inside is not a key: leave it alone.
      if (inPaste_) {
        out.emplace_back(named("esc"));
        return 1 + n;
      }
      for (auto& e : inner) {
        addAlt(e);
        out.push_back(std::move(e));
      }
      return 1 + n;
    }
    out.emplace_back(named("esc"));
    return 1;
  }
  if (isControl(c)) {
    Key k = named(controlName(c));
    addAlt(out.emplace_back(std::move(k)));
    return 2;
  }
  if (c < 0x80) {
    addAlt(out.emplace_back(typed(s.substr(1, 1))));
    return 2;
  }
  size_t len = 0;
  switch (utf8At(s.substr(1), len)) {
    case Utf8::kWhole:
      addAlt(out.emplace_back(typed(s.substr(1, len))));
      return 1 + len;
    case Utf8::kNeedMore:
      if (tail == Tail::kKeep) return 0;
      [[fallthrough]];
    case Utf8::kInvalid:
      out.emplace_back(named("esc"));
      return 1;
  }
  return 1;
}

size_t Decoder::decodeCSI(std::string_view s, std::vector<Event>& out, Tail tail) {
  // s starts with ESC [. What cannot be finished counts as alt+[ and the
  // bytes after it as typed keys.
  auto unfinished = [&]() -> size_t {
    addAlt(out.emplace_back(typed("[")));
    return 2;
  };
  if (s.size() < 3) return tail == Tail::kTake ? unfinished() : 0;
  if (s[2] == 'M') return decodeX10(s, out, tail);
  if (s[2] == '[') {  // linux console F1..F5
    if (s.size() < 4) return tail == Tail::kTake ? unfinished() : 0;
    if (s[3] >= 'A' && s[3] <= 'E') {
      out.emplace_back(named("f" + std::to_string(s[3] - 'A' + 1)));
      return 4;
    }
    return unfinished();
  }
  size_t i = 2;
  while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x30 && static_cast<unsigned char>(s[i]) <= 0x3f) ++i;
  const size_t pend = i;
  std::string_view params = s.substr(2, pend - 2);
  // rxvt ends a shifted key with '$', an intermediate byte elsewhere.
  const bool rxvtShift = pend < s.size() && s[pend] == '$' && !params.empty() &&
                         params.find_first_not_of("0123456789") == std::string_view::npos;
  if (!rxvtShift) {
    while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x20 && static_cast<unsigned char>(s[i]) <= 0x2f) ++i;
    if (i > kMaxSequence) return unfinished();
    if (i >= s.size()) return tail == Tail::kTake ? unfinished() : 0;
  }
  const auto f = static_cast<unsigned char>(s[i]);
  if (!rxvtShift && (f < 0x40 || f > 0x7e)) return unfinished();
  const size_t len = i + 1;
  const bool intermediates = pend != i;

  if (!params.empty() && params[0] == '<') {  // SGR mouse
    if (f != 'M' && f != 'm') return len;
    std::array<int, 4> v{};
    size_t n = 0;
    if (!parseParams(params.substr(1), v, n, -1) || n != 3 || v[0] < 0 || v[1] < 1 || v[2] < 1) return len;
    out.emplace_back(mouseFrom(v[0], v[1] - 1, v[2] - 1, f == 'm' ? Press::kRelease : Press::kDown));
    return len;
  }
  if (intermediates || (!params.empty() && (params[0] < '0' || params[0] > ';'))) return len;  // private: ignore
  std::array<int, 4> v{};
  size_t n = 0;
  if (!parseParams(params, v, n, 1)) return len;

  if (f == '~' || f == '$' || f == '^' || f == '@') {
    if (n == 0) return len;
    // Only the bare ESC[200~ a terminal sends starts a paste; with more
    // parameters, or the number written otherwise (0200), it is no key at
    // all.
    if (f == '~' && params == "200") {
      inPaste_ = true;
      paste_.clear();
      return len;
    }
    if (f != '~' && n != 1) return len;
    TildeKey key = tildeKey(v[0]);
    const int mod = f == '~' && n >= 2 ? v[1] : rxvtModifier(f);
    if (!key.name.empty()) out.emplace_back(modified(key.name, mod, key.shifted));
    return len;
  }
  if (f == 'Z') {
    out.emplace_back(named("shift+tab"));
    return len;
  }
  if (f >= 'a' && f <= 'd' && params.empty()) {  // rxvt shift+cursor
    static constexpr std::string_view shifted[] = {"shift+up", "shift+down", "shift+right", "shift+left"};
    out.emplace_back(named(std::string(shifted[f - 'a'])));
    return len;
  }
  if (std::string_view st = stKeyName(params, f); !st.empty()) {
    out.emplace_back(named(std::string(st)));
    return len;
  }
  std::string_view name = cursorName(static_cast<char>(f));
  if (!name.empty()) out.emplace_back(modified(name, n >= 2 ? v[1] : 1));
  return len;  // focus reports, cursor position reports and the like: nothing
}

size_t Decoder::decodeSS3(std::string_view s, std::vector<Event>& out, Tail tail) {
  // s starts with ESC O. What cannot be finished counts as alt+O and the
  // bytes after it as typed keys.
  auto unfinished = [&]() -> size_t {
    addAlt(out.emplace_back(typed("O")));
    return 2;
  };
  // A modifier between ESC O and the final byte: konsole's ESC O 2 P
  // (shift+f1) and the like.
  size_t i = 2;
  while (i < s.size() && i <= kMaxSequence && ((s[i] >= '0' && s[i] <= '9') || s[i] == ';')) ++i;
  if (i > kMaxSequence) return unfinished();
  if (i >= s.size()) return tail == Tail::kTake ? unfinished() : 0;
  const char f = s[i];
  std::string_view params = s.substr(2, i - 2);
  if (!params.empty()) {
    std::array<int, 4> v{};
    size_t n = 0;
    std::string_view name = cursorName(f);
    if (name.empty() || !parseParams(params, v, n, 1)) return unfinished();
    out.emplace_back(modified(name, v[n - 1]));
    return i + 1;
  }
  std::string_view name = cursorName(f);
  if (!name.empty()) {
    out.emplace_back(named(std::string(name)));
  } else if (f == 'M') {
    out.emplace_back(named("enter"));  // keypad enter in application mode
  } else if (f >= 'a' && f <= 'd') {
    static constexpr std::string_view ctrl[] = {"ctrl+up", "ctrl+down", "ctrl+right", "ctrl+left"};
    out.emplace_back(named(std::string(ctrl[f - 'a'])));  // rxvt
  } else if (isControl(static_cast<unsigned char>(f))) {
    return unfinished();  // no sequence: alt+O, then that key
  }
  return 3;
}

size_t Decoder::decodeX10(std::string_view s, std::vector<Event>& out, Tail tail) {
  // ESC [ M is an X10 mouse report when three bytes, each offset by 32,
  // follow it; st sends it alone for ctrl+delete. A report comes in one
  // write, so a key follows it only after a pause, and no report holds a
  // control byte (the next key's ESC when ctrl+delete repeats).
  auto ctrlDelete = [&]() -> size_t {
    out.emplace_back(named("ctrl+delete"));
    return 3;
  };
  for (size_t i = 3; i < 6; ++i) {
    if (i >= s.size()) return tail == Tail::kTake ? ctrlDelete() : 0;
    if (static_cast<unsigned char>(s[i]) < (i == 3 ? 0x20 : 0x21)) return ctrlDelete();
  }
  const int cb = static_cast<unsigned char>(s[3]) - 32;
  const int cx = static_cast<unsigned char>(s[4]) - 33;
  const int cy = static_cast<unsigned char>(s[5]) - 33;
  out.emplace_back(mouseFrom(cb, cx, cy, Press::kDown));
  return 6;
}

}  // namespace trel::term
