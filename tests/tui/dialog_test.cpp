/*
 * Tests the terminal UI's dialogs: the confirm box, the info box, the form and the picker. Each
 * dialog is built by a factory or set up directly as a modal, fed keys through update and drawn
 * through view. Each update returns an outcome: its closed flag says whether the dialog ends, and
 * its cmd holds what a callback returned. The callbacks are lambdas that record into locals, so a
 * test can tell which one ran. Layout tests compare the drawn rows byte for byte, so the fixture
 * draws without colour and with ascii glyphs.
 */
#include "ui/dialog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "style/glyphs.hpp"
#include "style/profile.hpp"
#include "ui/draw.hpp"
#include "ui/theme.hpp"
#include "app/kit.hpp"

namespace trel::tui {
namespace {

// A key with a name and no text, as the dialogs receive enter, esc or an arrow; both flags are
// false.
term::Key named(std::string name) { return term::Key{std::move(name), "", false, false}; }
// A printable key: the name and the text are both the character itself.
term::Key typed(std::string ch) { return term::Key{ch, ch, false, false}; }
// A paste: no name, the whole text in one key, and the last flag set, so control characters reach
// the dialog together.
term::Key pasted(std::string text) { return term::Key{"", std::move(text), false, true}; }

// Splits on each newline and keeps empty rows, so blank margin rows can be counted: "a\n\nb" gives
// three rows, a trailing newline gives a final empty row, and "" gives one empty row.
std::vector<std::string> rowsOf(const std::string& s) {
  std::vector<std::string> out;
  size_t at = 0;
  while (true) {
    const size_t nl = s.find('\n', at);
    out.push_back(s.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    if (nl == std::string::npos) return out;
    at = nl + 1;
  }
}

// Marks a command so a test can tell which callback produced it.
Cmd marker() {
  // The job is never run; only whether the Cmd is set matters, so out.cmd shows whether the
  // callback that returns this was called.
  return Cmd::Run([](std::stop_token) { return MsgPtr(); });
}

// Colour off and the ascii glyphs: a drawn dialog is plain text.
class Dialogs : public ::testing::Test {
 protected:
  // Profile and glyphs are set through free functions, not on an object, and TearDown puts back
  // truecolor and unicode so the setting does not reach tests that run later.
  void SetUp() override {
    style::SetColorProfile(style::Profile::kAscii);
    style::SetGlyphs("ascii");
    // Every view call below draws with this theme.
    th = newTheme("dark");
  }
  void TearDown() override {
    style::SetColorProfile(style::Profile::kTrueColor);
    style::SetGlyphs("unicode");
  }
  ThemePtr th;
};

// y, Y and enter confirm and close; n and up change nothing; esc closes and runs onCancel; ctrl+c
// closes without calling either callback.
TEST_F(Dialogs, ConfirmKeys) {
  struct Case {
    std::string key;
    bool closed, confirmed, cancelled;
  };
  const std::vector<Case> cases = {
      {"y", true, true, false},     {"Y", true, true, false},     {"enter", true, true, false},
      {"n", false, false, false},   {"up", false, false, false},  {"esc", true, false, true},
      {"ctrl+c", true, false, false},
  };
  for (const auto& c : cases) {
    // A fresh dialog and fresh flags for each case, so one key's effects cannot carry into the
    // next.
    bool confirmed = false, cancelled = false;
    auto m = newConfirm("Delete", "Delete sw1?", "delete", [&] {
      confirmed = true;
      return marker();
    });
    m->onCancel = [&] { cancelled = true; };
    // Letters go in as typed keys, since they carry a character; the others go in as named keys.
    const auto out = m->update(c.key == "y" || c.key == "Y" || c.key == "n" ? typed(c.key) : named(c.key));
    EXPECT_EQ(out.closed, c.closed) << c.key;
    EXPECT_EQ(confirmed, c.confirmed) << c.key;
    // The confirm action's marker is the only Cmd in play, so cmd is set exactly when confirmed is
    // true.
    EXPECT_EQ(static_cast<bool>(out.cmd), c.confirmed) << c.key;
    EXPECT_EQ(cancelled, c.cancelled) << c.key;
  }
  // Without a confirm action (the power-failure notice) y only closes.
  auto notice = newConfirm("Power", "\nfailed\n", "close", nullptr);
  const auto out = notice->update(typed("y"));
  EXPECT_TRUE(out.closed);
  EXPECT_FALSE(out.cmd);
}

TEST_F(Dialogs, ConfirmBoxAtTwoSizes) {
  // At 50 by 14 the box is 6 rows and 44 columns: four blank rows above it, (14 - 6) / 2, a left
  // margin of (50 - 44) / 2 = 3, and nothing drawn below it.
  auto m = newConfirm("Confirm", "Delete sw1?", "delete", nullptr);
  const std::vector<std::string> small = rowsOf(m->view(*th, 50, 14));
  const std::string dashes33(33, '-'), blanks42(42, ' ');
  const std::vector<std::string> want = {
      "", "", "", "",
      "   + Confirm " + dashes33 + "+",
      "   |Delete sw1?" + std::string(31, ' ') + "|",
      "   |" + blanks42 + "|",
      "   |   y delete   y or enter · esc cancels    |",
      "   |" + blanks42 + "|",
      "   +" + std::string(42, '-') + "+",
  };
  EXPECT_EQ(small, want);

  // Wide: the box stops at 76 columns and is centred.
  const std::vector<std::string> wide = rowsOf(m->view(*th, 120, 40));
  // The top margin is (40 - 6) / 2 = 17 rows, followed by the six rows of the box.
  ASSERT_EQ(wide.size(), 17u + 6u);
  EXPECT_EQ(wide[17], std::string(21, ' ') + "+ Confirm " + std::string(67, '-') + "+");
  // width counts display cells; each row is the 21-column margin plus the 78-column box, 76 inside
  // and two borders.
  for (size_t i = 17; i < wide.size(); ++i) EXPECT_EQ(width(wide[i]), 21 + 78) << i;
  // Narrow: never below 34 columns, no left margin.
  const std::vector<std::string> narrow = rowsOf(m->view(*th, 20, 14));
  // The 34 inner columns and two borders make 36, wider than the 20-column area.
  EXPECT_EQ(width(narrow.back()), 36);
  EXPECT_EQ(narrow.back().front(), '+');
}

// Blanks inside a message line are drawn as written (aligned values, a
// command with two blanks); only a line too wide is broken, at its blanks,
// and the blanks at a break go.
TEST_F(Dialogs, ConfirmMessageKeepsItsBlanks) {
  // The leading newline gives an empty first row, the line of x's is too wide and is broken at its
  // blanks with the double blank at the break dropped, and the indented line keeps its leading
  // blanks.
  const std::string message =
      "\nhost      sw1\ncommand   echo  'a   b'\n"
      "x23456789 x23456789 x23456789  x23456789 x23456789\n"
      "          this action will fail until that is fixed\n   \n";
  auto m = newConfirm("Confirm", message, "run", nullptr);
  const std::vector<std::string> rows = rowsOf(m->view(*th, 50, 24));
  auto row = [](const std::string& text) { return "   |" + text + std::string(42 - text.size(), ' ') + "|"; };
  const std::vector<std::string> want = {
      row(""),
      row("host      sw1"),
      row("command   echo  'a   b'"),
      row("x23456789 x23456789 x23456789"),
      row("x23456789 x23456789"),
      row("          this action will fail until"),
      row("that is fixed"),
      row(""),
      row(""),
      "   |   y run   y or enter · esc cancels       |",
  };
  ASSERT_GE(rows.size(), 4u + want.size());
  // Rows before this one are the top margin and the top border, so the slice starts at the first
  // message row.
  const std::vector<std::string> body(rows.begin() + 6, rows.begin() + 6 + static_cast<long>(want.size()));
  EXPECT_EQ(body, want) << m->view(*th, 50, 24);
}

TEST_F(Dialogs, TallBodyGetsHeightMinusFour) {
  std::string text;
  for (int i = 0; i < 30; ++i) text += "line\n";
  // Built directly rather than by a factory; 30 lines are cut to the 16 rows of height 20 minus
  // four.
  modal info;
  info.kind = modalKind::info;
  info.title = "Help";
  info.message = text;
  const std::vector<std::string> rows = rowsOf(info.view(*th, 80, 20));
  EXPECT_EQ(rows.size(), 2u + 16u);  // top margin (20 - 16) / 2, then 16 rows
  // Info takes only esc and ctrl+c.
  EXPECT_FALSE(info.update(typed("y")).closed);
  EXPECT_FALSE(info.update(named("enter")).closed);
  EXPECT_TRUE(info.update(named("esc")).closed);
}

// Each field is a label, a value, a mask flag, a list of options and a hint; the blanks around the
// values test trimming on submit.
std::vector<field> deviceFields() {
  return {
      {"Name", "  sw1 ", false, {}, "a short name"},
      {"Password", " pa ss ", true, {}, ""},
      {"Protocol", "ssh", false, {"ssh", "telnet", "raw"}, ""},
  };
}

TEST_F(Dialogs, FormMovesFocusCyclesOptionsAndKeepsSecrets) {
  std::vector<std::string> got;
  auto m = newForm("Device", deviceFields(), [&](const std::vector<std::string>& v) {
    got = v;
    return marker();
  });
  EXPECT_EQ(m->editor.Value(), "  sw1 ");
  m->editor.cursor = 3;
  // Focus starts on Name with the editor holding that field's value.
  m->update(named("left"));  // a text field: no option to cycle, the cursor stays
  m->update(named("right"));
  EXPECT_EQ(m->editor.cursor, 3);
  m->update(named("end"));
  m->update(typed("x"));
  // Leaving a field writes the editor's text back into it, as fields[0] shows; from the first
  // field, up wraps to Protocol.
  m->update(named("up"));  // wraps to the last field
  EXPECT_EQ(m->focus, 2);
  EXPECT_EQ(m->fields[0].Value, "  sw1 x");
  // Options cycle with wrap-around: right goes ssh to telnet, two more go telnet to raw to ssh,
  // and left from ssh goes back to raw.
  m->update(named("right"));
  EXPECT_EQ(m->fields[2].Value, "telnet");
  m->update(named("right"));
  m->update(named("right"));
  EXPECT_EQ(m->fields[2].Value, "ssh");
  m->update(named("left"));
  EXPECT_EQ(m->fields[2].Value, "raw");
  m->update(named("tab"));
  EXPECT_EQ(m->focus, 0);
  // From Name, shift+tab twice goes 0, 2, 1 and lands on Password, whose editor masks its text.
  m->update(named("shift+tab"));
  m->update(named("shift+tab"));
  EXPECT_EQ(m->focus, 1);
  EXPECT_TRUE(m->editor.mask);
  const auto out = m->update(named("enter"));
  EXPECT_TRUE(out.closed);
  EXPECT_TRUE(out.cmd);
  // Trimmed, except the masked field: blanks can be part of a password.
  EXPECT_EQ(got, (std::vector<std::string>{"sw1 x", " pa ss ", "raw"}));
}

// Whether right gives telnet or left gives raw, a value outside the options moves as though it
// were the first option, ssh.
TEST_F(Dialogs, OptionFieldWithUnknownValue) {
  for (const auto& [key, want] : std::vector<std::pair<std::string, std::string>>{{"right", "telnet"}, {"left", "raw"}}) {
    auto m = newForm("F", {{"Protocol", "gopher", false, {"ssh", "telnet", "raw"}, ""}}, nullptr);
    m->update(named(key));
    EXPECT_EQ(m->fields[0].Value, want);
    EXPECT_EQ(m->editor.Value(), want);
  }
  // Without a submit action enter just closes; with no fields nothing moves.
  auto empty = newForm("F", {}, nullptr);
  empty->update(named("tab"));
  EXPECT_EQ(empty->focus, 0);
  EXPECT_TRUE(empty->update(named("enter")).closed);
}

TEST_F(Dialogs, FormWithAnErrorStaysOpenAndShowsIt) {
  ModalPtr m;
  int submits = 0;
  // The callback reaches the dialog through m, which is assigned once newForm returns; update only
  // calls it after that.
  m = newForm("Device", deviceFields(), [&](const std::vector<std::string>& v) {
    ++submits;
    if (v[0] != "sw2") {
      m->err = "name and host are required";
      return Cmd();
    }
    return marker();
  });
  // Name trims to "sw1", so the callback sets an error and returns no Cmd: the form stays open
  // with nothing to run.
  const auto first = m->update(named("enter"));
  EXPECT_FALSE(first.closed);
  EXPECT_FALSE(first.cmd);
  const std::vector<std::string> rows = rowsOf(m->view(*th, 60, 24));
  bool shown = false;
  for (const auto& r : rows) {
    shown = shown || r.find(" ✗ name and host are required") != std::string::npos;
    // While an error is shown, the key hint line is not drawn.
    EXPECT_EQ(r.find("tab next"), std::string::npos) << r;
  }
  EXPECT_TRUE(shown);
  EXPECT_EQ(m->fields[1].Value, " pa ss ");  // every value as typed
  // ctrl+u empties the Name editor, so the typing leaves exactly "sw2".
  m->update(named("ctrl+u"));
  for (char c : std::string("sw2")) m->update(typed(std::string(1, c)));
  const auto second = m->update(named("enter"));
  EXPECT_TRUE(second.closed);
  EXPECT_TRUE(second.cmd);
  // The callback never clears err, so the successful submit is what emptied it.
  EXPECT_TRUE(m->err.empty());
  EXPECT_EQ(submits, 2);
}

TEST_F(Dialogs, FormBoxAtTwoSizes) {
  auto m = newForm("Device", deviceFields(), nullptr);
  // At 60 by 24 the box is 9 rows and 54 columns, so the top margin is (24 - 9) / 2 = 7 rows and
  // the left margin 3.
  const std::vector<std::string> rows = rowsOf(m->view(*th, 60, 24));
  // B = 52: the editor gets 52 - 18 cells; the hint shows under the focused field.
  const std::vector<std::string> want = {
      "   + Device " + std::string(44, '-') + "+",
      "   |Name            sw1  " + std::string(31, ' ') + "|",
      "   |              a short name" + std::string(26, ' ') + "|",
      "   |Password      ••••••••" + std::string(30, ' ') + "|",
      "   |Protocol      ‹ ssh ›" + std::string(31, ' ') + "|",
      "   |" + std::string(52, ' ') + "|",
      "   | tab next · ↵ save · esc cancel" + std::string(21, ' ') + "|",
      "   |" + std::string(52, ' ') + "|",
      "   +" + std::string(52, '-') + "+",
  };
  ASSERT_EQ(rows.size(), 7u + want.size());
  EXPECT_EQ(std::vector<std::string>(rows.begin() + 7, rows.end()), want);

  // Two downs put focus on Protocol, so the Name hint is gone and the box is 8 rows: at 100 by 30
  // the top margin is (30 - 8) / 2 = 11 and the left margin (100 - 78) / 2 = 11.
  m->update(named("down"));
  m->update(named("down"));
  const std::vector<std::string> big = rowsOf(m->view(*th, 100, 30));
  // B = 76; unfocused fields show their values, the focused option field " ‹ ssh › ".
  ASSERT_EQ(big.size(), 11u + 8u);
  EXPECT_EQ(big[12], std::string(11, ' ') + "|Name            sw1 " + std::string(56, ' ') + "|");
  EXPECT_EQ(big[14], std::string(11, ' ') + "|Protocol       ‹ ssh › " + std::string(53, ' ') + "|");
}

std::vector<pickerItem> rowsNamed(std::vector<std::string> names) {
  std::vector<pickerItem> out;
  // Key and label are both the name, and every description starts with "about ".
  for (auto& n : names) out.push_back({n, n, "about " + n});
  return out;
}

// Six items give no filter line and no counter. A typed b is ignored, pgdown goes from 1 to the
// last row, 5, pgup goes to 0, and ctrl+n moves down to beta.
TEST_F(Dialogs, SmallPickerTakesNoFilter) {
  std::string picked;
  auto m = newPicker("Pick", rowsNamed({"alpha", "beta", "gamma", "delta", "eps", "zeta"}), [&](const std::string& k) {
    picked = k;
    return marker();
  });
  EXPECT_FALSE(m->searchable());
  m->update(typed("b"));
  EXPECT_EQ(m->query, "");
  EXPECT_EQ(m->items.size(), 6u);
  EXPECT_EQ(m->view(*th, 60, 20).find(" of "), std::string::npos);
  m->update(named("down"));
  m->update(named("pgdown"));
  EXPECT_EQ(m->cursor, 5);
  m->update(named("pgup"));
  EXPECT_EQ(m->cursor, 0);
  m->update(named("ctrl+n"));
  const auto out = m->update(named("enter"));
  EXPECT_TRUE(out.closed);
  EXPECT_TRUE(out.cmd);
  EXPECT_EQ(picked, "beta");
}

// With eight items the picker filters, and "Ab" matches "about" in every description regardless of
// case. After the query becomes "tab", only the row named tab matches.
TEST_F(Dialogs, SearchablePickerFiltersAndEscClearsFirst) {
  int cancels = 0, cursorRuns = 0;
  std::string picked;
  auto m = newPicker("Pick", rowsNamed({"alpha", "beta", "gamma", "delta", "eps", "zeta", "über", "tab"}),
                     [&](const std::string& k) {
                       picked = k;
                       return marker();
                     });
  m->onCancel = [&] { ++cancels; };
  m->onCursor = [&](const pickerItem&) { ++cursorRuns; };
  ASSERT_TRUE(m->searchable());
  m->update(typed("A"));
  m->update(typed("b"));
  EXPECT_EQ(m->query, "Ab");
  // "about …" is in every description: "ab" matches all rows.
  EXPECT_EQ(m->items.size(), 8u);
  m->update(named("backspace"));
  m->update(named("backspace"));
  m->update(typed("t"));
  m->update(typed("a"));
  m->update(typed("b"));
  EXPECT_EQ(m->items.size(), 1u);
  EXPECT_EQ(m->cursor, 0);
  EXPECT_EQ(cursorRuns, 0);  // typing never previews
  EXPECT_NE(m->view(*th, 60, 20).find("  / tab    1 of 8"), std::string::npos);

  // The first esc only clears the query, bringing back all eight rows without calling onCancel;
  // the second esc closes and cancels.
  EXPECT_FALSE(m->update(named("esc")).closed);
  EXPECT_EQ(m->query, "");
  EXPECT_EQ(m->items.size(), 8u);
  EXPECT_EQ(cancels, 0);
  m->update(named("down"));
  EXPECT_EQ(cursorRuns, 1);
  EXPECT_TRUE(m->update(named("esc")).closed);
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(picked, "");
}

TEST_F(Dialogs, PickerWithNothingMatching) {
  int cancels = 0, picks = 0, cursorRuns = 0;
  auto m = newPicker("Pick", rowsNamed({"a1", "a2", "a3", "a4", "a5", "a6", "a7"}), [&](const std::string&) {
    ++picks;
    return marker();
  });
  m->onCancel = [&] { ++cancels; };
  m->onCursor = [&](const pickerItem&) { ++cursorRuns; };
  // The escape character is dropped and the CR LF pair becomes one blank, which gives "zz[2J ".
  m->update(pasted("zz\x1b[2J\r\n"));
  EXPECT_EQ(m->query, "zz[2J ");  // no control character reaches the filter line
  EXPECT_TRUE(m->items.empty());
  EXPECT_NE(m->view(*th, 60, 20).find("  nothing matches"), std::string::npos);
  // pgdown on the empty list leaves the cursor at -1, which is never used.
  m->update(named("pgdown"));
  EXPECT_EQ(m->cursor, -1);
  EXPECT_FALSE(m->selected());
  m->update(named("up"));
  m->update(named("down"));
  EXPECT_EQ(cursorRuns, 0);
  (void)m->view(*th, 60, 20);
  // Clearing the query brings every row back and "zz" empties the list again; the view calls in
  // between draw both states.
  m->query.clear();
  m->refilter();
  (void)m->view(*th, 60, 20);
  m->query = "zz";
  m->refilter();
  // With no row selected, enter closes without calling onPick or onCancel, so no Cmd comes out.
  const auto out = m->update(named("enter"));
  EXPECT_TRUE(out.closed);
  EXPECT_FALSE(out.cmd);
  EXPECT_EQ(picks, 0);
  EXPECT_EQ(cancels, 0);
}

TEST_F(Dialogs, BackspaceRemovesAWholeCharacterFromTheFilter) {
  auto m = newPicker("Pick", rowsNamed({"a1", "a2", "a3", "a4", "a5", "a6", "über"}), nullptr);
  m->update(typed("ü"));
  // The third flag marks the alt chord, and its character after "alt+" goes into the query.
  m->update(term::Key{"alt+日", "", true, false});  // an alt chord types its character
  m->update(typed(" "));
  EXPECT_EQ(m->query, "ü日 ");
  // Each backspace removes one whole UTF-8 character, first the blank and then the three-byte 日,
  // leaving "ü", which matches only "über".
  m->update(named("backspace"));
  m->update(named("backspace"));
  EXPECT_EQ(m->query, "ü");
  EXPECT_EQ(m->items.size(), 1u);
  m->update(named("backspace"));
  EXPECT_EQ(m->query, "");
}

TEST_F(Dialogs, PickerBoxAtTwoSizes) {
  auto m = newPicker("Devices", rowsNamed({"sw1", "sw2", "router-with-a-long-name"}), nullptr);
  m->cursor = 1;
  // Three items take no filter line. The box is 7 rows, so the top margin is (16 - 7) / 2 = 4, the
  // cursor row is drawn with "> ", and long labels and descriptions are cut with "..".
  const std::vector<std::string> rows = rowsOf(m->view(*th, 50, 16));
  // B = 42: labels get max(42 - 32, 10) = 10 cells, descriptions 26.
  const std::vector<std::string> want = {
      "   + Devices " + std::string(33, '-') + "+",
      "   |   sw1        about sw1" + std::string(19, ' ') + "|",
      "   | > sw2         about sw2" + std::string(18, ' ') + "|",
      "   |   router-w.. about router-with-a-long..  |",
      "   |" + std::string(42, ' ') + "|",
      "   |" + std::string(42, ' ') + "|",
      "   +" + std::string(42, '-') + "+",
  };
  ASSERT_EQ(rows.size(), 4u + want.size());
  EXPECT_EQ(std::vector<std::string>(rows.begin() + 4, rows.end()), want);

  // A searchable list in a short and a tall area.
  std::vector<std::string> names;
  for (int i = 0; i < 30; ++i) names.push_back("n" + std::to_string(i));
  auto big = newPicker("Many", rowsNamed(names), nullptr);
  // Twenty downs put the cursor on n20, which has to stay in view in both heights.
  for (int i = 0; i < 20; ++i) big->update(named("down"));
  const std::vector<std::string> few = rowsOf(big->view(*th, 100, 10));
  int listed = 0;
  for (const auto& r : few) listed += r.find("about n") != std::string::npos ? 1 : 0;
  // The box is cut to 10 - 4 rows: the filter line and the blank after it
  // leave two of the four list rows.
  EXPECT_EQ(listed, 2);
  EXPECT_EQ(few.size(), 2u + 6u);
  const std::vector<std::string> tall = rowsOf(big->view(*th, 100, 60));
  listed = 0;
  for (const auto& r : tall) listed += r.find("about n") != std::string::npos ? 1 : 0;
  EXPECT_EQ(listed, 12);
  // The tall area shows 12 list rows, and no row is wider than the area.
  for (const auto& r : tall) EXPECT_LE(width(r), 100);
}

TEST_F(Dialogs, ACallbackMayReplaceTheOpenDialog) {
  // The application drops its reference when a pick opens another dialog;
  // the old dialog must finish its key safely.
  ModalPtr open = newPicker("Palette", rowsNamed({"help", "quit"}), nullptr);
  open->onPick = [&](const std::string&) {
    open = newConfirm("Help", "text", "close", nullptr);
    return marker();
  };
  // first is a raw pointer, so once onPick reassigns open, nothing in the test keeps the picker
  // alive while its update is still running.
  modal* first = open.get();
  const auto out = first->update(named("enter"));
  EXPECT_TRUE(out.closed);
  EXPECT_TRUE(out.cmd);
  // open now holds the confirm dialog created inside the callback.
  EXPECT_EQ(open->kind, modalKind::confirm);
}

}  // namespace
}  // namespace trel::tui
