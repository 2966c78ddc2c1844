/*
 * Checks the single-line editor `Input` and the search-line key handler. It covers how each key or
 * paste changes the text and cursor, and whether the key counts as used. It also covers how Set,
 * Clear and insert treat the cursor and unwanted characters, and how view scrolls, masks, shows a
 * placeholder and fits wide characters into a width. Cases are written as text with a bar at the
 * cursor: `at` builds an editor from such text and `marked` turns one back, so each case compares
 * a single string. The view tests fix the process-wide colour profile and glyph set before making
 * the dark theme.
 */
#include "ui/editor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "style/glyphs.hpp"
#include "style/profile.hpp"
#include "ui/draw.hpp"
#include "ui/theme.hpp"

namespace trel::ui {
namespace {

// A named key carries no text, so the editor must act on its name alone. A typed key has the same
// string as name and text, and a pasted key has no name and its last flag set.
term::Key named(std::string name) { return term::Key{std::move(name), "", false, false}; }
term::Key typed(std::string ch) { return term::Key{ch, ch, false, false}; }
term::Key pasted(std::string text) { return term::Key{"", std::move(text), false, true}; }

// An editor holding the text with the cursor where "|" stands.
Input at(const std::string& marked) {
  Input in;
  // Every start string holds exactly one bar; the text on either side of it becomes the editor's
  // content.
  const size_t bar = marked.find('|');
  in.Set(marked.substr(0, bar) + marked.substr(bar + 1));
  Input left;
  left.Set(marked.substr(0, bar));
  // The cursor is counted in the units `value` holds, not in bytes. It is taken from an editor set
  // to the text before the bar: for "aé|c" the cursor is 2, although the prefix is three bytes.
  in.cursor = static_cast<int>(left.value.size());
  return in;
}

std::string marked(const Input& in) {
  Input before;
  // The value is split at the cursor and each half is turned back into UTF-8 through Value, so the
  // bar lands between whole characters.
  before.value = in.value.substr(0, static_cast<size_t>(in.cursor));
  Input after;
  after.value = in.value.substr(static_cast<size_t>(in.cursor));
  return before.Value() + "|" + after.Value();
}

TEST(Editor, KeysAsATable) {
  struct Case {
    std::string start;
    term::Key key;
    std::string want;
    bool used;
  };
  // Alt with one printable character inserts that character without the modifier. Alt with a named
  // key or another modifier is not used. ctrl+w removes trailing blanks and then the word before
  // them, and does nothing at the start of the text.
  const std::vector<Case> cases = {
      {"ab|", typed("c"), "abc|", true},
      {"a|c", typed("é"), "aé|c", true},
      {"a|", typed("日"), "a日|", true},
      {"a|", term::Key{"alt+x", "", true, false}, "ax|", true},
      {"a|", term::Key{"alt+é", "", true, false}, "aé|", true},
      {"a|", term::Key{"alt+enter", "", true, false}, "a|", false},
      {"a|", term::Key{"alt+ctrl+x", "", true, false}, "a|", false},
      {"a|b", named(" "), "a |b", true},
      {"ab|c", named("backspace"), "a|c", true},
      {"|abc", named("backspace"), "|abc", true},
      {"a|bc", named("delete"), "a|c", true},
      {"abc|", named("delete"), "abc|", true},
      {"ab|c", named("left"), "a|bc", true},
      {"|abc", named("left"), "|abc", true},
      {"ab|c", named("right"), "abc|", true},
      {"abc|", named("right"), "abc|", true},
      {"ab|c", named("home"), "|abc", true},
      {"ab|c", named("ctrl+a"), "|abc", true},
      {"a|bc", named("end"), "abc|", true},
      {"a|bc", named("ctrl+e"), "abc|", true},
      {"one tw|o", named("ctrl+u"), "|", true},
      {"one two  |", named("ctrl+w"), "one |", true},
      {"one two|", named("ctrl+w"), "one |", true},
      {"one two| x", named("ctrl+w"), "one | x", true},
      {"|one", named("ctrl+w"), "|one", true},
      {"ab|", named("enter"), "ab|", false},
      {"ab|", named("up"), "ab|", false},
      {"ab|", named("esc"), "ab|", false},
      {"ab|", named("ctrl+x"), "ab|", false},
      {"ab|", term::Key{"alt+backspace", "", true, false}, "ab|", false},
      // Pasted text: tabs and other controls dropped, line breaks become one
      // blank, escape sequences lose their ESC.
      {"|", pasted("a\tb"), "ab|", true},
      {"x|", pasted("l1\r\nl2\nl3\rl4"), "xl1 l2 l3 l4|", true},
      {"|", pasted("\x1b[2Jok\x07\x7f"), "[2Jok|", true},
      {"|", pasted("c1\xc2\x9b" "31m"), "c131m|", true},
      {"|", pasted("q"), "q|", true},
  };
  for (const auto& c : cases) {
    Input in = at(c.start);
    // Both the used flag and the resulting text with cursor are compared; every unused key in the
    // table leaves both as they were.
    EXPECT_EQ(in.handleKey(c.key), c.used) << c.start << " + " << c.key.name;
    EXPECT_EQ(marked(in), c.want) << c.start << " + " << c.key.name << "/" << c.key.text;
  }
}

// Every search line takes keys one way: what the key did and the query after.
TEST(SearchLine, KeysAsATable) {
  struct Case {
    std::string before;
    term::Key key;
    SearchEdit want;
    std::string after;
  };
  // searchLineKey edits the query string in place and reports the kind of edit. Backspace on an
  // empty query reports none rather than erased, and a named space key types a blank.
  const Case cases[] = {
      {"ab", named("esc"), SearchEdit::cancelled, ""},
      {"ab", named("enter"), SearchEdit::done, "ab"},
      {"aé", named("backspace"), SearchEdit::erased, "a"},  // a whole character
      {"", named("backspace"), SearchEdit::none, ""},
      {"a", typed("x"), SearchEdit::typed, "ax"},
      {"a", term::Key{"space", "", false, false}, SearchEdit::typed, "a "},
      {"a", term::Key{"alt+x", "", true, false}, SearchEdit::typed, "ax"},
      {"a", pasted("one\r\ntwo\x1b[31m"), SearchEdit::typed, "aone two[31m"},
      {"a", named("up"), SearchEdit::none, "a"},
      {"a", named("ctrl+x"), SearchEdit::none, "a"},
  };
  for (const auto& c : cases) {
    std::string q = c.before;
    EXPECT_EQ(searchLineKey(q, c.key), c.want) << c.key.name;
    EXPECT_EQ(q, c.after) << c.key.name;
  }
}

TEST(Editor, SetClearAndInsert) {
  Input in;
  in.mask = true;
  in.placeholder = "value";
  // Set puts the cursor after the last character, counted in characters: "héllo" is six bytes but
  // the cursor is 5.
  in.Set("héllo");
  EXPECT_EQ(in.Value(), "héllo");
  EXPECT_EQ(in.cursor, 5);
  // Clear empties the text and cursor but keeps the mask flag and placeholder, as the next two
  // checks show.
  in.Clear();
  EXPECT_EQ(in.Value(), "");
  EXPECT_EQ(in.cursor, 0);
  EXPECT_TRUE(in.mask);
  EXPECT_EQ(in.placeholder, "value");
  in.Set("ab");
  in.cursor = 9;  // beyond the end: the insert goes at the end
  in.insert(U'c');
  EXPECT_EQ(marked(in), "abc|");
  // Tab, line feed, ESC, DEL and the C1 controls U+0085 and U+009B are each refused by insert, so
  // the text stays "abc".
  for (char32_t bad : {U'\t', U'\n', U'\x1b', U'\x7f', U'\u0085', U'\u009b'}) in.insert(bad);
  EXPECT_EQ(in.Value(), "abc");
}

class EditorView : public ::testing::Test {
 protected:
  // view output depends on the process-wide colour profile and glyphs, so both are fixed before
  // the theme is built.
  void SetUp() override {
    style::SetColorProfile(style::Profile::kTrueColor);
    style::SetGlyphs("unicode");
    th = newTheme("dark");
  }
  ThemePtr th;
};

TEST_F(EditorView, ScrollsToKeepTheCursorInView) {
  Input in;
  in.Set("abcdefghijklmnopqrstuvwxyz0123");  // 30 characters, cursor at the end
  // Cursor at the end of 30 characters in width 10: eight text cells plus the inverted blank
  // cursor cell are drawn. A zero width draws nothing.
  EXPECT_EQ(in.view(*th, 10), "wxyz0123" + th->inverse(" "));
  EXPECT_EQ(in.view(*th, 0), "");
  in.cursor = 0;
  EXPECT_EQ(in.view(*th, 10), th->inverse("a") + "bcdefghij");
  in.cursor = 15;
  // Cursor 15 is "p": the window starts at "h" (index 7), giving 8 cells before the cursor and 1
  // after, 10 in all.
  EXPECT_EQ(in.view(*th, 10), "hijklmno" + th->inverse("p") + "q");
}

TEST_F(EditorView, MaskPlaceholderAndWideCharacters) {
  Input in;
  in.placeholder = "value";
  EXPECT_EQ(in.view(*th, 20), th->inverse(" ") + " " + th->muted("value"));
  // Width 5 leaves, after the cursor cell and one blank, three cells for the placeholder, so
  // "value" becomes "va…".
  EXPECT_EQ(in.view(*th, 5), th->inverse(" ") + " " + th->muted("va…"));
  in.mask = true;
  in.Set("secret");
  // Masked text shows one bullet per character, followed by the cursor cell.
  EXPECT_EQ(in.view(*th, 20), "••••••" + th->inverse(" "));
  in.mask = false;
  in.Set("日本語テキスト");
  // Wide characters take two cells: the line never passes the width.
  for (int w = 1; w <= 12; ++w) {
    for (int cur = 0; cur <= 7; ++cur) {
      in.cursor = cur;
      EXPECT_LE(width(in.view(*th, w)), w) << w << " " << cur;
    }
  }
  in.cursor = 7;
  // At the end, with width 8: "キスト" takes 6 cells and the cursor 1. One more wide character would
  // need 9 cells, so it is left out.
  EXPECT_EQ(in.view(*th, 8), "キスト" + th->inverse(" "));
}

}  // namespace
}  // namespace trel::ui
