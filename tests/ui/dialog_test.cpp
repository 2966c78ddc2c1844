#include "ui/dialog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "style/glyphs.hpp"
#include "style/profile.hpp"
#include "ui/draw.hpp"
#include "ui/theme.hpp"

namespace trel::ui {
namespace {

term::Key named(std::string name) { return term::Key{std::move(name), "", false, false}; }
term::Key typed(std::string ch) { return term::Key{ch, ch, false, false}; }
term::Key pasted(std::string text) { return term::Key{"", std::move(text), false, true}; }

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

template <class A>
bool is(const Answer& a) {
  return std::holds_alternative<A>(a);
}

// The key of a Picked or Moved answer, "" for any other.
std::string keyOf(const Answer& a) {
  if (const auto* p = std::get_if<answer::Picked>(&a)) return p->key;
  if (const auto* m = std::get_if<answer::Moved>(&a)) return m->key;
  return "";
}

// Colour off and the ascii glyphs: a drawn dialog is plain text.
class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    style::SetColorProfile(style::Profile::kAscii);
    style::SetGlyphs("ascii");
    th = newTheme("dark");
  }
  void TearDown() override {
    style::SetColorProfile(style::Profile::kTrueColor);
    style::SetGlyphs("unicode");
  }
  ThemePtr th;
};

TEST_F(Dialogs, ConfirmKeys) {
  struct Case {
    std::string key;
    size_t answer;  // index into Answer
  };
  const std::vector<Case> cases = {
      {"y", Answer(answer::Confirmed{}).index()},   {"Y", Answer(answer::Confirmed{}).index()},
      {"enter", Answer(answer::Confirmed{}).index()}, {"n", Answer(answer::None{}).index()},
      {"up", Answer(answer::None{}).index()},       {"esc", Answer(answer::Cancelled{}).index()},
      {"ctrl+c", Answer(answer::Closed{}).index()},
  };
  for (const auto& c : cases) {
    Modal m = Confirm{"Delete", "Delete sw1?", "delete"};
    const Answer out = update(m, c.key == "y" || c.key == "Y" || c.key == "n" ? typed(c.key) : named(c.key));
    EXPECT_EQ(out.index(), c.answer) << c.key;
  }
}

TEST_F(Dialogs, ConfirmBoxAtTwoSizes) {
  const Modal m = Confirm{"Confirm", "Delete sw1?", "delete"};
  const std::vector<std::string> small = rowsOf(view(m, *th, 50, 14));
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
  const std::vector<std::string> wide = rowsOf(view(m, *th, 120, 40));
  ASSERT_EQ(wide.size(), 17u + 6u);
  EXPECT_EQ(wide[17], std::string(21, ' ') + "+ Confirm " + std::string(67, '-') + "+");
  for (size_t i = 17; i < wide.size(); ++i) EXPECT_EQ(width(wide[i]), 21 + 78) << i;
  // Narrow: never below 34 columns, no left margin.
  const std::vector<std::string> narrow = rowsOf(view(m, *th, 20, 14));
  EXPECT_EQ(width(narrow.back()), 36);
  EXPECT_EQ(narrow.back().front(), '+');
}

// Blanks inside a message line are drawn as written (aligned values, a
// command with two blanks); only a line too wide is broken, at its blanks,
// and the blanks at a break go.
TEST_F(Dialogs, ConfirmMessageKeepsItsBlanks) {
  const std::string message =
      "\nhost      sw1\ncommand   echo  'a   b'\n"
      "x23456789 x23456789 x23456789  x23456789 x23456789\n"
      "          this action will fail until that is fixed\n   \n";
  const Modal m = Confirm{"Confirm", message, "run"};
  const std::vector<std::string> rows = rowsOf(view(m, *th, 50, 24));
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
  const std::vector<std::string> body(rows.begin() + 6, rows.begin() + 6 + static_cast<long>(want.size()));
  EXPECT_EQ(body, want) << view(m, *th, 50, 24);
}

TEST_F(Dialogs, TallBodyGetsHeightMinusFour) {
  std::string text;
  for (int i = 0; i < 30; ++i) text += "line\n";
  Modal info = Info{"Help", text};
  const std::vector<std::string> rows = rowsOf(view(info, *th, 80, 20));
  EXPECT_EQ(rows.size(), 2u + 16u);  // top margin (20 - 16) / 2, then 16 rows
  // Info takes only esc and ctrl+c.
  EXPECT_TRUE(is<answer::None>(update(info, typed("y"))));
  EXPECT_TRUE(is<answer::None>(update(info, named("enter"))));
  EXPECT_TRUE(is<answer::Cancelled>(update(info, named("esc"))));
  EXPECT_TRUE(is<answer::Closed>(update(info, named("ctrl+c"))));
}

std::vector<Field> deviceFields() {
  return {
      {"Name", "  sw1 ", false, {}, "a short name"},
      {"Password", " pa ss ", true, {}, ""},
      {"Protocol", "ssh", false, {"ssh", "telnet", "raw"}, ""},
  };
}

TEST_F(Dialogs, FormMovesFocusCyclesOptionsAndKeepsSecrets) {
  Modal box = Form("Device", deviceFields());
  Form* m = &std::get<Form>(box);
  EXPECT_EQ(m->editor.Value(), "  sw1 ");
  m->editor.cursor = 3;
  m->update(named("left"));  // a text field: no option to cycle, the cursor stays
  m->update(named("right"));
  EXPECT_EQ(m->editor.cursor, 3);
  m->update(named("end"));
  m->update(typed("x"));
  m->update(named("up"));  // wraps to the last field
  EXPECT_EQ(m->focus, 2);
  EXPECT_EQ(m->fields[0].Value, "  sw1 x");
  m->update(named("right"));
  EXPECT_EQ(m->fields[2].Value, "telnet");
  m->update(named("right"));
  m->update(named("right"));
  EXPECT_EQ(m->fields[2].Value, "ssh");
  m->update(named("left"));
  EXPECT_EQ(m->fields[2].Value, "raw");
  m->update(named("tab"));
  EXPECT_EQ(m->focus, 0);
  m->update(named("shift+tab"));
  m->update(named("shift+tab"));
  EXPECT_EQ(m->focus, 1);
  EXPECT_TRUE(m->editor.mask);
  const Answer out = update(box, named("enter"));
  ASSERT_TRUE(is<answer::Submitted>(out));
  // Trimmed, except the masked field: blanks can be part of a password.
  EXPECT_EQ(std::get<answer::Submitted>(out).values, (std::vector<std::string>{"sw1 x", " pa ss ", "raw"}));
}

TEST_F(Dialogs, OptionFieldWithUnknownValue) {
  for (const auto& [key, want] : std::vector<std::pair<std::string, std::string>>{{"right", "telnet"}, {"left", "raw"}}) {
    Form m("F", {{"Protocol", "gopher", false, {"ssh", "telnet", "raw"}, ""}});
    m.update(named(key));
    EXPECT_EQ(m.fields[0].Value, want);
    EXPECT_EQ(m.editor.Value(), want);
  }
  // With no fields nothing moves, and enter submits no values.
  Form empty("F", {});
  empty.update(named("tab"));
  EXPECT_EQ(empty.focus, 0);
  const Answer out = empty.update(named("enter"));
  ASSERT_TRUE(is<answer::Submitted>(out));
  EXPECT_TRUE(std::get<answer::Submitted>(out).values.empty());
}

// The application sets the error when a submit fails; the form shows it in
// place of its key line, keeps every value as typed, and the next enter
// clears it before answering again.
TEST_F(Dialogs, FormWithAnErrorShowsItUntilTheNextEnter) {
  Modal box = Form("Device", deviceFields());
  Form& m = std::get<Form>(box);
  ASSERT_TRUE(is<answer::Submitted>(update(box, named("enter"))));
  m.err = "name and host are required";
  const std::vector<std::string> rows = rowsOf(view(box, *th, 60, 24));
  bool shown = false;
  for (const auto& r : rows) {
    shown = shown || r.find(" ✗ name and host are required") != std::string::npos;
    EXPECT_EQ(r.find("tab next"), std::string::npos) << r;
  }
  EXPECT_TRUE(shown);
  EXPECT_EQ(m.fields[1].Value, " pa ss ");  // every value as typed
  update(box, named("ctrl+u"));
  for (char c : std::string("sw2")) EXPECT_TRUE(is<answer::None>(update(box, typed(std::string(1, c)))));
  EXPECT_FALSE(m.err.empty()) << "typing keeps the error";
  const Answer second = update(box, named("enter"));
  ASSERT_TRUE(is<answer::Submitted>(second));
  EXPECT_EQ(std::get<answer::Submitted>(second).values[0], "sw2");
  EXPECT_TRUE(m.err.empty());
  EXPECT_NE(view(box, *th, 60, 24).find(" tab next · ↵ save · esc cancel"), std::string::npos);
}

TEST_F(Dialogs, FormBoxAtTwoSizes) {
  Modal m = Form("Device", deviceFields());
  const std::vector<std::string> rows = rowsOf(view(m, *th, 60, 24));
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

  update(m, named("down"));
  update(m, named("down"));
  const std::vector<std::string> big = rowsOf(view(m, *th, 100, 30));
  // B = 76; unfocused fields show their values, the focused option field " ‹ ssh › ".
  ASSERT_EQ(big.size(), 11u + 8u);
  EXPECT_EQ(big[12], std::string(11, ' ') + "|Name            sw1 " + std::string(56, ' ') + "|");
  EXPECT_EQ(big[14], std::string(11, ' ') + "|Protocol       ‹ ssh › " + std::string(53, ' ') + "|");
}

std::vector<PickerItem> rowsNamed(std::vector<std::string> names) {
  std::vector<PickerItem> out;
  for (auto& n : names) out.push_back({n, n, "about " + n});
  return out;
}

TEST_F(Dialogs, SmallPickerTakesNoFilter) {
  Modal box = Picker("Pick", rowsNamed({"alpha", "beta", "gamma", "delta", "eps", "zeta"}));
  Picker& m = std::get<Picker>(box);
  EXPECT_FALSE(m.searchable());
  EXPECT_TRUE(is<answer::None>(update(box, typed("b"))));
  EXPECT_EQ(m.query, "");
  EXPECT_EQ(m.items.size(), 6u);
  EXPECT_EQ(view(box, *th, 60, 20).find(" of "), std::string::npos);
  EXPECT_EQ(keyOf(update(box, named("down"))), "beta");
  EXPECT_EQ(keyOf(update(box, named("pgdown"))), "zeta");
  EXPECT_EQ(m.cursor, 5);
  EXPECT_EQ(keyOf(update(box, named("pgup"))), "alpha");
  EXPECT_EQ(m.cursor, 0);
  EXPECT_TRUE(is<answer::Moved>(update(box, named("ctrl+n"))));
  const Answer out = update(box, named("enter"));
  ASSERT_TRUE(is<answer::Picked>(out));
  EXPECT_EQ(keyOf(out), "beta");
}

TEST_F(Dialogs, SearchablePickerFiltersAndEscClearsFirst) {
  Modal box = Picker("Pick", rowsNamed({"alpha", "beta", "gamma", "delta", "eps", "zeta", "über", "tab"}));
  Picker& m = std::get<Picker>(box);
  ASSERT_TRUE(m.searchable());
  // Typing a filter never answers Moved: it never previews.
  for (const term::Key& k : {typed("A"), typed("b")}) EXPECT_TRUE(is<answer::None>(update(box, k)));
  EXPECT_EQ(m.query, "Ab");
  // "about …" is in every description: "ab" matches all rows.
  EXPECT_EQ(m.items.size(), 8u);
  for (const term::Key& k : {named("backspace"), named("backspace"), typed("t"), typed("a"), typed("b")}) {
    EXPECT_TRUE(is<answer::None>(update(box, k)));
  }
  EXPECT_EQ(m.items.size(), 1u);
  EXPECT_EQ(m.cursor, 0);
  EXPECT_NE(view(box, *th, 60, 20).find("  / tab    1 of 8"), std::string::npos);

  EXPECT_TRUE(is<answer::None>(update(box, named("esc"))));  // clears the filter only
  EXPECT_EQ(m.query, "");
  EXPECT_EQ(m.items.size(), 8u);
  EXPECT_EQ(keyOf(update(box, named("down"))), "beta");
  EXPECT_TRUE(is<answer::Cancelled>(update(box, named("esc"))));
}

TEST_F(Dialogs, PickerWithNothingMatching) {
  Modal box = Picker("Pick", rowsNamed({"a1", "a2", "a3", "a4", "a5", "a6", "a7"}));
  Picker& m = std::get<Picker>(box);
  update(box, pasted("zz\x1b[2J\r\n"));
  EXPECT_EQ(m.query, "zz[2J ");  // no control character reaches the filter line
  EXPECT_TRUE(m.items.empty());
  EXPECT_NE(view(box, *th, 60, 20).find("  nothing matches"), std::string::npos);
  // pgdown on the empty list leaves the cursor at -1, which is never used.
  EXPECT_TRUE(is<answer::None>(update(box, named("pgdown"))));
  EXPECT_EQ(m.cursor, -1);
  EXPECT_FALSE(m.selected());
  EXPECT_TRUE(is<answer::None>(update(box, named("up"))));
  EXPECT_TRUE(is<answer::None>(update(box, named("down"))));
  (void)view(box, *th, 60, 20);
  m.query.clear();
  m.refilter();
  (void)view(box, *th, 60, 20);
  m.query = "zz";
  m.refilter();
  // Closed, neither picked nor cancelled: no action runs.
  EXPECT_TRUE(is<answer::Closed>(update(box, named("enter"))));
}

TEST_F(Dialogs, BackspaceRemovesAWholeCharacterFromTheFilter) {
  Picker m("Pick", rowsNamed({"a1", "a2", "a3", "a4", "a5", "a6", "über"}));
  m.update(typed("ü"));
  m.update(term::Key{"alt+日", "", true, false});  // an alt chord types its character
  m.update(typed(" "));
  EXPECT_EQ(m.query, "ü日 ");
  m.update(named("backspace"));
  m.update(named("backspace"));
  EXPECT_EQ(m.query, "ü");
  EXPECT_EQ(m.items.size(), 1u);
  m.update(named("backspace"));
  EXPECT_EQ(m.query, "");
}

TEST_F(Dialogs, PickerBoxAtTwoSizes) {
  Modal m = Picker("Devices", rowsNamed({"sw1", "sw2", "router-with-a-long-name"}));
  std::get<Picker>(m).cursor = 1;
  const std::vector<std::string> rows = rowsOf(view(m, *th, 50, 16));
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
  Modal big = Picker("Many", rowsNamed(names));
  for (int i = 0; i < 20; ++i) update(big, named("down"));
  const std::vector<std::string> few = rowsOf(view(big, *th, 100, 10));
  int listed = 0;
  for (const auto& r : few) listed += r.find("about n") != std::string::npos ? 1 : 0;
  // The box is cut to 10 - 4 rows: the filter line and the blank after it
  // leave two of the four list rows.
  EXPECT_EQ(listed, 2);
  EXPECT_EQ(few.size(), 2u + 6u);
  const std::vector<std::string> tall = rowsOf(view(big, *th, 100, 60));
  listed = 0;
  for (const auto& r : tall) listed += r.find("about n") != std::string::npos ? 1 : 0;
  EXPECT_EQ(listed, 12);
  for (const auto& r : tall) EXPECT_LE(width(r), 100);
}

}  // namespace
}  // namespace trel::ui
