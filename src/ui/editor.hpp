// The one-line text editor behind every text field, the session command
// lines, the batch command line and the tools argument.
#pragma once

#include <string>
#include <string_view>

#include "term/input.hpp"

namespace trel::ui {

class Theme;

// The characters a key types into a text field: its text, or for an alt
// chord of one character ("alt+b") that character, which the terminal
// runtime leaves out of the key's text; "" for every other key.
std::string keyText(const term::Key& key);

// What a key or a paste types (its keyText), made safe to hold and draw:
// control characters (C0, the tab included, DEL and C1) dropped, and in a
// paste a line break (CR, LF or CR LF) turned into one blank.
std::string typedText(const term::Key& key);

// The last character (a whole UTF-8 sequence) taken off s.
void dropLastRune(std::string& s);

// What a key did to a search line.
enum class SearchEdit { none, typed, erased, done, cancelled };
// The one way every search line takes a key: esc empties the query and
// ends the search (cancelled), enter ends it (done), backspace takes the
// last character (erased; none on an empty query), and what the key or a
// paste types is added as typedText makes it (typed).
SearchEdit searchLineKey(std::string& query, const term::Key& key);

struct Input {
  std::u32string value;     // the text, one code point per element
  int cursor = 0;           // insertion point, 0 to value.size()
  bool mask = false;        // draw every character as "•"
  std::string placeholder;  // shown, muted, while value is empty

  // Applies an editing key; true when the key is one the editor takes,
  // also when it changes nothing.
  bool handleKey(const term::Key& key);
  // The editor line within width cells, the cursor drawn inverse.
  std::string view(const Theme& th, int width) const;

  std::string Value() const;
  // Replace the text, cursor after its last character.
  void Set(std::string_view s);
  void setValue(std::string_view s);
  // Empty text, cursor 0; mask and placeholder stay.
  void Clear();
  // Inserts r at the cursor and advances it. Control characters (C0, the
  // tab included, DEL and C1) are dropped: pasted text cannot smuggle an
  // escape sequence or a line break into a field.
  void insert(char32_t r);
  // Inserts each character of text as insert does.
  void insertText(std::string_view text);
};

}  // namespace trel::ui
