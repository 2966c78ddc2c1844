// Terminal input decoding: the bytes a terminal sends turned into keys,
// mouse reports and pastes. Pure: no file descriptors, no clock of its own.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace trel::term {

// One key press, or one bracketed paste.
struct Key {
  // The name the screens compare: a typed character as itself ("a", "A",
  // "é", " "), "enter", "tab", "shift+tab", "backspace", "delete", "esc",
  // "up", "down", "left", "right", "home", "end", "pgup", "pgdown",
  // "insert", "f1".."f12", "ctrl+a".."ctrl+z" (but 0x09 is "tab", 0x0d
  // "enter" and 0x08 "backspace", as terminals send them), "ctrl+@",
  // "ctrl+\\", "ctrl+]", "ctrl+^", "ctrl+_", "alt+<name>" for an
  // ESC-prefixed key, and "ctrl+", "shift+" prefixes for modified cursor,
  // editing and function keys ("shift+up", "ctrl+shift+f3", "ctrl+alt+right"
  // is "alt+ctrl+right"), the same whichever terminal's form they came in.
  // Empty for a paste, so pasted text never acts as a key.
  std::string name;
  // What the key types: the character of a printable key, the whole pasted
  // text for a paste (CR and LF as received, always valid UTF-8), "" for
  // named keys and for alt chords ("alt+b" types nothing).
  std::string text;
  bool alt = false;
  bool paste = false;
  friend bool operator==(const Key&, const Key&) = default;
};

struct Mouse {
  int x = 0, y = 0;  // cell, 0-based
  enum class Button { None, Left, Middle, Right, WheelUp, WheelDown, WheelLeft, WheelRight };
  enum class Action { Press, Release, Motion };
  Button button = Button::None;
  Action action = Action::Press;
  bool shift = false, alt = false, ctrl = false;
  friend bool operator==(const Mouse&, const Mouse&) = default;
};

// The window size in cells.
struct Resize {
  int width = 0, height = 0;
  friend bool operator==(const Resize&, const Resize&) = default;
};

using Event = std::variant<Key, Mouse, Resize>;

// Drops every mouse motion report that another motion report follows
// directly, so a burst of drag events costs one frame, not one each.
void CoalesceMotion(std::vector<Event>& events);

// How long a lone ESC (or an unfinished sequence) waits for the rest of a
// sequence before it counts as typed.
inline constexpr std::chrono::milliseconds kEscTimeout{50};

// A bracketed paste whose end marker never comes (a broken terminal, a
// paste cut off, bytes from outside) ends after this long with no input,
// or once it holds kMaxPaste bytes: what came is the paste, and what comes
// after it is keys again.
inline constexpr std::chrono::milliseconds kPasteTimeout{500};
inline constexpr size_t kMaxPaste = size_t{1} << 20;

class Decoder {
 public:
  using Clock = std::chrono::steady_clock;

  // Bytes read from the terminal -> the complete events in them. An
  // unfinished sequence at the end is kept for the next call (or Expire).
  std::vector<Event> Feed(std::string_view bytes, Clock::time_point now);
  // When the pending bytes must be flushed as keys, or an open bracketed
  // paste ended; nullopt when nothing is pending.
  std::optional<Clock::time_point> Deadline() const;
  // Once Deadline() has passed: an open paste as what it holds, or the
  // pending bytes as keys ("esc", "alt+[", a broken character as U+FFFD).
  // Before it, nothing.
  std::vector<Event> Expire(Clock::time_point now);

 private:
  // What an unfinished tail becomes: kept for more bytes, or taken as
  // plain keys once its time is up.
  enum class Tail { kKeep, kTake };
  // Decodes from pending_ while whole events can be taken.
  void decode(std::vector<Event>& out, Tail tail);
  // One event (or none for an ignored sequence) from the front of `s`;
  // 0 when more bytes are needed, else the bytes taken.
  size_t decodeOne(std::string_view s, std::vector<Event>& out, Tail tail);
  size_t decodeEscape(std::string_view s, std::vector<Event>& out, Tail tail);
  size_t decodeCSI(std::string_view s, std::vector<Event>& out, Tail tail);
  size_t decodeSS3(std::string_view s, std::vector<Event>& out, Tail tail);
  // ESC [ M: an X10 mouse report, or st's ctrl+delete.
  size_t decodeX10(std::string_view s, std::vector<Event>& out, Tail tail);
  // Inside a bracketed paste: collects up to the end marker, or cuts it at
  // kMaxPaste bytes.
  void takePaste(std::vector<Event>& out);
  // The paste collected so far as one event; the paste is over.
  void emitPaste(std::vector<Event>& out);
  // Ends the open paste with what it holds and the bytes still pending.
  void endPaste(std::vector<Event>& out);

  std::string pending_;
  bool inPaste_ = false;
  std::string paste_;
  Clock::time_point last_{};
};

}  // namespace trel::term
