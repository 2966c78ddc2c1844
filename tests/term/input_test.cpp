/*
 * Tests for term::Decoder, which turns raw terminal input bytes into Key and Mouse events. A
 * decoder takes bytes with a timestamp through Feed, reports when buffered input must be flushed
 * through Deadline, and gives up pending bytes through Expire once that time has come. Here
 * describe turns each event into a short string, and decodeAll runs a fresh decoder over one or
 * more reads and then lets the time-out pass, so most tests compare lists of names. The cases
 * cover key names, other terminals' sequences, reads split mid-sequence, the lone-escape time-out,
 * bracketed paste with its time and size bounds, SGR and X10 mouse reports, motion coalescing and
 * invalid UTF-8.
 */
#include "term/input.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.hpp"

namespace trel::term {
namespace {

using Clock = Decoder::Clock;
using namespace std::chrono_literals;

// Events in a compact text form: a key by its name ("paste:<text>" for a
// paste), a mouse report as "mouse:<button>:<action>:x,y[+mods]".
std::string describe(const Event& ev) {
  // A key renders as its name, or as its text with a prefix when it is a paste, so a test can tell
  // pasted text from typed keys.
  if (const auto* k = std::get_if<Key>(&ev)) {
    if (k->paste) return "paste:" + k->text;
    return k->name;
  }
  if (const auto* m = std::get_if<Mouse>(&ev)) {
    // Both tables are indexed by the enum's integer value, so their order must follow the
    // enumerators' order; for example a wheel-up press reads "wheelup:press".
    static const char* buttons[] = {"none", "left", "middle", "right", "wheelup", "wheeldown", "wheelleft", "wheelright"};
    static const char* actions[] = {"press", "release", "motion"};
    std::string s = std::string("mouse:") + buttons[static_cast<int>(m->button)] + ":" +
                    actions[static_cast<int>(m->action)] + ":" + std::to_string(m->x) + "," + std::to_string(m->y);
    if (m->shift) s += "+shift";
    if (m->alt) s += "+alt";
    if (m->ctrl) s += "+ctrl";
    return s;
  }
  // Any event that is neither Key nor Mouse is written as resize.
  return "resize";
}

// Feeds the bytes in the given pieces, then lets the time-out pass.
std::vector<std::string> decodeAll(const std::vector<std::string>& pieces) {
  Decoder d;
  // One start time is used for all reads; each later read is stamped 1ms after the one before, so
  // split pieces arrive as separate but close reads.
  auto t = Clock::now();
  std::vector<std::string> out;
  for (const auto& p : pieces) {
    for (auto& e : d.Feed(p, t)) out.push_back(describe(e));
    t += 1ms;
  }
  // Expiring at the last stamp plus kEscTimeout releases anything still buffered, such as a lone
  // ESC or an unfinished sequence.
  for (auto& e : d.Expire(t + kEscTimeout)) out.push_back(describe(e));
  // Every test that goes through decodeAll also checks that nothing is left waiting once the
  // time-out has passed.
  EXPECT_FALSE(d.Deadline().has_value());
  return out;
}

// A single string is decoded as one read.
std::vector<std::string> decodeAll(const std::string& bytes) { return decodeAll(std::vector<std::string>{bytes}); }

TEST(Decoder, KeyNames) {
  struct Case {
    std::string bytes;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"a", {"a"}},
      {"A", {"A"}},
      {" ", {" "}},
      {"q?5,.", {"q", "?", "5", ",", "."}},
      {"é", {"é"}},
      {"日本", {"日", "本"}},
      {"😀", {"😀"}},
      {"\r", {"enter"}},
      {"\t", {"tab"}},
      {"\x7f", {"backspace"}},
      {"\x08", {"backspace"}},
      {"\x01\x03\x07\x11\x1a", {"ctrl+a", "ctrl+c", "ctrl+g", "ctrl+q", "ctrl+z"}},
      {"\x18\x10\x13", {"ctrl+x", "ctrl+p", "ctrl+s"}},
      {std::string("\x00", 1), {"ctrl+@"}},
      {"\x1c\x1d\x1f", {"ctrl+\\", "ctrl+]", "ctrl+_"}},
      {"\x1b", {"esc"}},
      {"\x1b\x1b", {"esc", "esc"}},
      {"\x1b" "a", {"alt+a"}},
      {"\x1b" "é", {"alt+é"}},
      {"\x1b\x7f", {"alt+backspace"}},
      {"\x1b\r", {"alt+enter"}},
      {"\x1b\x01", {"alt+ctrl+a"}},
      // xterm normal and application cursor keys, VT and linux console forms
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {"up", "down", "right", "left"}},
      {"\x1bOA\x1bOB\x1bOC\x1bOD", {"up", "down", "right", "left"}},
      {"\x1b[H\x1b[F\x1bOH\x1bOF", {"home", "end", "home", "end"}},
      {"\x1b[1~\x1b[4~\x1b[7~\x1b[8~", {"home", "end", "home", "end"}},
      {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {"insert", "delete", "pgup", "pgdown"}},
      {"\x1b[Z", {"shift+tab"}},
      {"\x1bOP\x1bOQ\x1bOR\x1bOS", {"f1", "f2", "f3", "f4"}},
      {"\x1b[[A\x1b[[E", {"f1", "f5"}},
      {"\x1b[15~\x1b[17~\x1b[21~\x1b[24~", {"f5", "f6", "f10", "f12"}},
      {"\x1bOM", {"enter"}},
      // modifiers
      {"\x1b[1;2A", {"shift+up"}},
      {"\x1b[1;5C", {"ctrl+right"}},
      {"\x1b[1;3D", {"alt+left"}},
      {"\x1b[1;7B", {"alt+ctrl+down"}},
      {"\x1b[5;5~", {"ctrl+pgup"}},
      {"\x1b[3;2~", {"shift+delete"}},
      {"\x1b[a\x1bOd", {"shift+up", "ctrl+left"}},
      {"\x1b\x1b[A", {"alt+up"}},
      // sequences nobody asked for leave nothing behind
      {"\x1b[I\x1b[O", {}},
      {"\x1b[?1;2c", {}},
      {"\x1b[99~x", {"x"}},
  };
  for (const auto& c : cases) {
    // On failure, the input bytes run through ToLowerASCII are printed next to the mismatch.
    EXPECT_EQ(decodeAll(c.bytes), c.want) << base::ToLowerASCII(c.bytes);
  }
}

// The forms other terminals send for the same keys. Each is a whole
// sequence: the key typed after it, in the same read or the next, arrives
// intact.
TEST(Decoder, OtherTerminalsKeys) {
  struct Case {
    const char* terminal;
    std::string bytes;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"st", "\x1b[P", "delete"},
      {"st", "\x1b[M", "ctrl+delete"},
      {"st", "\x1b[2K", "shift+delete"},
      {"st", "\x1b[4h", "insert"},
      {"st", "\x1b[4l", "shift+insert"},
      {"st", "\x1b[L", "ctrl+insert"},
      {"st", "\x1b[2J", "shift+home"},
      {"st", "\x1b[J", "ctrl+end"},
      {"st", "\x1b[K", "shift+end"},
      {"xterm", "\x1b[1;2P", "shift+f1"},
      {"rxvt", "\x1b[7$", "shift+home"},
      {"rxvt", "\x1b[7^", "ctrl+home"},
      {"rxvt", "\x1b[7@", "ctrl+shift+home"},
      {"rxvt", "\x1b[8$", "shift+end"},
      {"rxvt", "\x1b[8^", "ctrl+end"},
      {"rxvt", "\x1b[5$", "shift+pgup"},
      {"rxvt", "\x1b[6^", "ctrl+pgdown"},
      {"rxvt", "\x1b[2$", "shift+insert"},
      {"rxvt", "\x1b[2^", "ctrl+insert"},
      {"rxvt", "\x1b[3$", "shift+delete"},
      {"rxvt", "\x1b[3^", "ctrl+delete"},
      {"rxvt", "\x1b[3@", "ctrl+shift+delete"},
      {"rxvt", "\x1b[11^", "ctrl+f1"},
      {"rxvt", "\x1b[23$", "shift+f11"},
      {"rxvt", "\x1b[24@", "ctrl+shift+f12"},
      {"rxvt", "\x1b[25~", "shift+f3"},
      {"rxvt", "\x1b[34~", "shift+f10"},
      {"rxvt", "\x1b[28^", "ctrl+shift+f5"},
      {"rxvt", "\x1b\x1b[7$", "alt+shift+home"},
      {"linux", "\x1b[26~", "shift+f4"},
      {"linux", "\x1b[29~", "shift+f6"},
      {"vt220", "\x1b[31~", "shift+f7"},
      {"vt220", "\x1b[32~", "shift+f8"},
      {"putty", "\x1b[33~", "shift+f9"},
      {"xterm", "\x1b[25;5~", "ctrl+shift+f3"},
      {"konsole", "\x1bO2P", "shift+f1"},
      {"konsole", "\x1bO5Q", "ctrl+f2"},
      {"konsole", "\x1bO3R", "alt+f3"},
      {"konsole", "\x1bO6S", "ctrl+shift+f4"},
      {"konsole", "\x1bO1;2P", "shift+f1"},
      {"linux", "\x1b\t", "shift+tab"},
  };
  for (const auto& c : cases) {
    // The leading ESC is dropped from the failure label so the rest of the sequence prints
    // readably.
    const std::string where = std::string(c.terminal) + " " + c.bytes.substr(1);
    EXPECT_EQ(decodeAll(c.bytes), (std::vector<std::string>{c.want})) << where;
    // The follow-up keys are a plain letter, a CSI key and ESC[M. ESC[M is also the prefix of an
    // X10 mouse report, so each sequence must end exactly where its bytes stop.
    const std::pair<std::string, std::string> nextKeys[] = {{"x", "x"}, {"\x1b[A", "up"}, {"\x1b[M", "ctrl+delete"}};
    for (const auto& [next, name] : nextKeys) {
      const std::vector<std::string> want = {c.want, name};
      EXPECT_EQ(decodeAll(c.bytes + next), want) << where << " then " << name;
      // The same bytes again, with the following key delivered in a second read.
      EXPECT_EQ(decodeAll(std::vector<std::string>{c.bytes, next}), want) << where << " then " << name;
    }
  }
  // A repeating ctrl+delete is not a mouse report, nor are the keys typed
  // after one; an X10 report stays one.
  EXPECT_EQ(decodeAll("\x1b[M\x1b[M\x1b[M"), (std::vector<std::string>{"ctrl+delete", "ctrl+delete", "ctrl+delete"}));
  // When ESC[M ends one read and letters follow in the next read, the letters stay keys instead of
  // being read as mouse bytes.
  EXPECT_EQ(decodeAll(std::vector<std::string>{"\x1b[M", "ab"}), (std::vector<std::string>{"ctrl+delete", "a", "b"}));
  EXPECT_EQ(decodeAll("\x1b[M\r"), (std::vector<std::string>{"ctrl+delete", "enter"}));
  // Three bytes after ESC[M make an X10 report: space (32) minus 32 gives button 0, a left press,
  // and each '!' (33) minus 33 gives coordinate 0, hence 0,0; the x after it is an ordinary key.
  EXPECT_EQ(decodeAll("\x1b[M !!x"), (std::vector<std::string>{"mouse:left:press:0,0", "x"}));
  // An ESC O that no final byte ends is alt+O, and the key after it stays.
  EXPECT_EQ(decodeAll("\x1bO\r"), (std::vector<std::string>{"alt+O", "enter"}));
  // Here the 2 and the ESC[A after ESC O are emitted as their own keys rather than swallowed.
  EXPECT_EQ(decodeAll("\x1bO2\x1b[A"), (std::vector<std::string>{"alt+O", "2", "up"}));
}

TEST(Decoder, TypedKeysCarryText) {
  Decoder d;
  // One read holds a plain letter, a cursor key and an alt-prefixed letter.
  auto ev = d.Feed("x\x1b[A\x1b" "b", Clock::now());
  ASSERT_EQ(ev.size(), 3u);
  // Only the plainly typed character carries text. The named key and the alt combination carry
  // empty text, and the alt combination sets the first flag.
  EXPECT_EQ(std::get<Key>(ev[0]), (Key{"x", "x", false, false}));
  EXPECT_EQ(std::get<Key>(ev[1]), (Key{"up", "", false, false}));
  EXPECT_EQ(std::get<Key>(ev[2]), (Key{"alt+b", "", true, false}));
}

TEST(Decoder, SequencesSplitAcrossReads) {
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> want;
  };
  // Each case cuts a sequence mid-way: an escape sequence, a multi-byte UTF-8 character, an SGR
  // mouse report, both paste markers and an X10 report, all of which must be rebuilt across the
  // reads.
  const std::vector<Case> cases = {
      {{"\x1b", "[A"}, {"up"}},
      {{"\x1b[", "1;", "5C"}, {"ctrl+right"}},
      {{"\xc3", "\xa9"}, {"é"}},
      {{"\xf0\x9f", "\x98", "\x80"}, {"😀"}},
      {{"\x1b[<0;1", "0;5M"}, {"mouse:left:press:9,4"}},
      {{"\x1b[20", "0~hel", "lo\x1b[2", "01~"}, {"paste:hello"}},
      {{"\x1b[200~a\x1b", "[201~b"}, {"paste:a", "b"}},
      {{"\x1b[M", " !", "!"}, {"mouse:left:press:0,0"}},
      // Only the bare ESC[200~ starts a paste: with more parameters the keys
      // after it stay keys.
      {{"\x1b[200;", "5~", "ab"}, {"a", "b"}},
      {{"\x1b[02", "00~", "ab"}, {"a", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeAll(c.pieces), c.want) << c.pieces[0];
}

TEST(Decoder, LoneEscapeWaitsForTimeout) {
  Decoder d;
  auto t0 = Clock::now();
  // A lone ESC may begin a sequence, so nothing is emitted yet and a deadline of t0 plus
  // kEscTimeout is set.
  EXPECT_TRUE(d.Feed("\x1b", t0).empty());
  ASSERT_TRUE(d.Deadline().has_value());
  EXPECT_EQ(*d.Deadline(), t0 + kEscTimeout);
  EXPECT_TRUE(d.Expire(t0 + kEscTimeout - 1ms).empty()) << "flushed before its time";
  auto ev = d.Expire(t0 + kEscTimeout);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(std::get<Key>(ev[0]).name, "esc");
  EXPECT_FALSE(d.Deadline().has_value());

  // An unfinished sequence gives its bytes as keys at the time-out.
  EXPECT_TRUE(d.Feed("\x1b[1;", t0).empty());
  std::vector<std::string> names;
  for (auto& e : d.Expire(t0 + 1s)) names.push_back(describe(e));
  // At the time-out ESC plus '[' becomes alt+[, and each byte after it comes out as its own key.
  EXPECT_EQ(names, (std::vector<std::string>{"alt+[", "1", ";"}));
  EXPECT_FALSE(d.Deadline().has_value());
}

TEST(Decoder, PasteIsOneKeyWithoutName) {
  Decoder d;
  // Inside a paste, a cursor sequence and CR LF remain raw text. Only the end marker closes the
  // paste, and the z after it is an ordinary key.
  auto ev = d.Feed("\x1b[200~q\r\nline two\x1b[A\xff\x1b[201~z", Clock::now());
  ASSERT_EQ(ev.size(), 2u);
  const Key& k = std::get<Key>(ev[0]);
  EXPECT_TRUE(k.paste);
  EXPECT_EQ(k.name, "");
  EXPECT_EQ(k.text, "q\r\nline two\x1b[A\xef\xbf\xbd");  // invalid byte replaced, the rest as pasted
  EXPECT_EQ(std::get<Key>(ev[1]).name, "z");
  // An open paste waits for its end while input keeps coming.
  const auto t0 = Clock::now();
  EXPECT_TRUE(d.Feed("\x1b[200~abc", t0).empty());
  EXPECT_TRUE(d.Feed("def", t0 + 400ms).empty());
  // The paste deadline is counted from the latest read (400ms), not from the paste's start, so a
  // slow paste stays open while bytes keep arriving.
  EXPECT_EQ(d.Deadline(), t0 + 400ms + kPasteTimeout);
  EXPECT_TRUE(d.Expire(t0 + 400ms + kPasteTimeout - 1ms).empty());
  ev = d.Feed("\x1b[201~", t0 + 800ms);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(std::get<Key>(ev[0]).text, "abcdef");
  EXPECT_FALSE(d.Deadline().has_value());
}

// A paste whose end never comes ends after a pause or at the size bound:
// what came is the paste (a tail that looked like the end marker too), and
// the keys after it, ctrl+c among them, are keys again.
TEST(Decoder, UnterminatedPasteEnds) {
  Decoder d;
  const auto t0 = Clock::now();
  // The tail "\x1b[20" could be the start of the end marker, so the decoder keeps waiting for up
  // to kPasteTimeout.
  EXPECT_TRUE(d.Feed("\x1b[200~abc\x1b[20", t0).empty());
  ASSERT_EQ(d.Deadline(), t0 + kPasteTimeout);
  EXPECT_TRUE(d.Expire(t0 + kPasteTimeout - 1ms).empty());
  auto ev = d.Expire(t0 + kPasteTimeout);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_TRUE(std::get<Key>(ev[0]).paste);
  // At the time-out, the partial end marker counts as pasted text.
  EXPECT_EQ(std::get<Key>(ev[0]).text, "abc\x1b[20");
  EXPECT_FALSE(d.Deadline().has_value());
  // A fresh decoder shows the expected names, and the same decoder must now agree: after the paste
  // times out, ctrl+c is a key again and not paste text.
  EXPECT_EQ(decodeAll("\x03\x11"), (std::vector<std::string>{"ctrl+c", "ctrl+q"}));
  ev = d.Feed("\x03", t0 + 1s);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(std::get<Key>(ev[0]).name, "ctrl+c");

  // The size bound, counted from the paste's start over several reads: the
  // bytes past it are keys, and the late end marker is none.
  const std::string chunk(kMaxPaste / 2, 'x');
  EXPECT_TRUE(d.Feed("\x1b[200~" + chunk, t0).empty());
  // The "yz" past the bound in this read, and the "q" and "w" in the next, come out as keys; the
  // end marker that follows the bound yields no event.
  ev = d.Feed(chunk + "yz", t0);
  auto more = d.Feed("q\x1b[201~w", t0);
  ev.insert(ev.end(), more.begin(), more.end());
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(std::get<Key>(ev[0]).text, std::string(kMaxPaste, 'x'));
  std::vector<std::string> names;
  for (size_t i = 1; i < ev.size(); ++i) names.push_back(describe(ev[i]));
  EXPECT_EQ(names, (std::vector<std::string>{"y", "z", "q", "w"}));
  // Whatever the reads, the same events.
  std::string all = "\x1b[200~" + std::string(kMaxPaste - 2, 'x') + "\x1b[201~z";
  // Splitting at kMaxPaste+6 cuts after the 6-byte start marker, the kMaxPaste-2 x's and the first
  // two bytes of the end marker. The marker then straddles the size bound, yet the events must
  // match a single read.
  EXPECT_EQ(decodeAll(all), decodeAll(std::vector<std::string>{all.substr(0, kMaxPaste + 6), all.substr(kMaxPaste + 6)}));
  EXPECT_EQ(decodeAll(all).back(), "z");
}

TEST(Decoder, MouseReports) {
  struct Case {
    std::string bytes;
    std::vector<std::string> want;
  };
  // SGR coordinates are 1-based and come out 0-based: 120;40 gives 119,39. In the button value, 64
  // adds the wheel, 32 means motion, 4 shift, 8 alt and 16 ctrl; so 20 is left with shift and
  // ctrl, and 72 is wheel-up with alt.
  const std::vector<Case> cases = {
      {"\x1b[<0;1;1M", {"mouse:left:press:0,0"}},
      {"\x1b[<0;1;1m", {"mouse:left:release:0,0"}},
      {"\x1b[<2;120;40M", {"mouse:right:press:119,39"}},
      {"\x1b[<64;10;5M", {"mouse:wheelup:press:9,4"}},
      {"\x1b[<65;10;5M", {"mouse:wheeldown:press:9,4"}},
      {"\x1b[<66;1;1M\x1b[<67;1;1M", {"mouse:wheelleft:press:0,0", "mouse:wheelright:press:0,0"}},
      {"\x1b[<32;3;4M", {"mouse:left:motion:2,3"}},
      {"\x1b[<35;3;4M", {"mouse:none:motion:2,3"}},
      {"\x1b[<20;1;1M", {"mouse:left:press:0,0+shift+ctrl"}},
      {"\x1b[<72;1;1M", {"mouse:wheelup:press:0,0+alt"}},
      {"\x1b[<128;1;1M", {"mouse:none:press:0,0"}},
      {"\x1b[<0;0;1M\x1b[<0;1M\x1b[<1;;1M", {}},  // malformed: dropped
      {"\x1b[M`+%", {"mouse:wheelup:press:10,4"}},
      {"\x1b[M#!!", {"mouse:none:release:0,0"}},
      {"\x1b[M@!!", {"mouse:left:motion:0,0"}},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeAll(c.bytes), c.want) << c.bytes.substr(1);
}

TEST(Decoder, MotionBurstsCoalesce) {
  Decoder d;
  // Motion runs are broken by the key 'a' and by a release, and a last run of button-less motion
  // follows.
  auto ev = d.Feed("\x1b[<32;1;1M\x1b[<32;2;1M\x1b[<32;3;1Ma\x1b[<32;4;1M\x1b[<0;5;1m\x1b[<35;6;1M\x1b[<35;7;1M",
                   Clock::now());
  CoalesceMotion(ev);
  std::vector<std::string> names;
  for (auto& e : ev) names.push_back(describe(e));
  // Each run of consecutive motion events collapses to its last event, for example x 0..2 becomes
  // 2,0. A lone motion event, the release and the key are kept in place.
  EXPECT_EQ(names, (std::vector<std::string>{"mouse:left:motion:2,0", "a", "mouse:left:motion:3,0",
                                             "mouse:left:release:4,0", "mouse:none:motion:6,0"}));
}

TEST(Decoder, InvalidUTF8NeverPassesThrough) {
  const std::vector<std::string> inputs = {
      "\xff", "\xc3", "\xc3(", "\xe2\x82", "\xed\xa0\x80", "\xf5\x80\x80\x80", "\xc0\xaf", "\x1b\xc3", "\x1b\xff",
      "\x80\x80", "\xf0\x9f\x98",
  };
  // Each malformed input must still produce at least one event, and every name must be valid
  // UTF-8.
  for (const auto& in : inputs) {
    auto out = decodeAll(in);
    EXPECT_FALSE(out.empty()) << "bytes vanished";
    for (const auto& name : out) EXPECT_TRUE(base::ValidUTF8(name)) << name;
  }
  // A truncated three-byte sequence gives one replacement character per byte, and the valid 'a'
  // after it is kept.
  EXPECT_EQ(decodeAll("\xe2\x82" "a"), (std::vector<std::string>{"\xef\xbf\xbd", "\xef\xbf\xbd", "a"}));
}

}  // namespace
}  // namespace trel::term
