// Frame output: a whole frame in, the bytes that change the screen out.
// Pure: the caller writes the bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace trel::term {

// `row` cut to at most `width` display cells. CSI sequences (styles) are
// kept and count nothing; other escape sequences (OSC and the other string
// forms, two-byte ESC forms) and control bytes are dropped, since they would
// move the cursor or change the terminal; an undecodable byte becomes
// U+FFFD; a wide character that does not fit whole is left out. `cells`,
// when given, receives the width of the result.
std::string ClipRow(std::string_view row, int width, int* cells = nullptr);

class Renderer {
 public:
  // The bytes that turn the frame drawn last into `view` (rows split at
  // '\n'), clipped to width x height: each changed row is positioned,
  // written, ended with an SGR reset and cleared to its end; rows the view
  // does not have are blank. Empty when nothing changed. The first call,
  // the first after Invalidate and the first at a new size write every row.
  std::string Render(std::string_view view, int width, int height);
  // The next Render writes every row (after a hand-over, or when the screen
  // was disturbed).
  void Invalidate();

 private:
  std::vector<std::string> rows_;  // clipped rows as last drawn
  int width_ = -1, height_ = -1;
  bool valid_ = false;
};

}  // namespace trel::term
