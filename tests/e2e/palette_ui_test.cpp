// The command palette and the help panel as a user meets them: the real
// binary in tmux, keys typed one by one.

#include <gtest/gtest.h>

#include <string>

#include "support/tmux.hpp"

namespace trel::testing {
namespace {

using namespace std::chrono_literals;

bool has(const std::string& screen, const std::string& needle) { return screen.find(needle) != std::string::npos; }

TEST_F(Interface, PaletteFiltersPicksAScreenAndCloses) {
  ASSERT_TRUE(started(120, 40, program()));
  tmux_.keys({"C-p"});
  ASSERT_TRUE(tmux_.waitText("Command palette")) << tmux_.text();
  EXPECT_TRUE(tmux_.waitText("55 of 55")) << tmux_.text();
  EXPECT_TRUE(has(tmux_.text(), "Go to Dashboard"));

  tmux_.keys({"-l", "power"});
  ASSERT_TRUE(tmux_.waitText(" 5 of 55")) << tmux_.text();
  std::string s = tmux_.text();
  for (const char* row : {"Shut down local", "Reboot local", "Shut down local in 5 minutes", "Reboot local in 5 minutes",
                          "Cancel a scheduled shutdown"}) {
    EXPECT_TRUE(has(s, row)) << row << "\n" << s;
  }
  EXPECT_FALSE(has(s, "Go to Dashboard")) << s;

  // esc clears the filter first; then a screen entry is typed and picked.
  tmux_.keys({"Escape"});
  ASSERT_TRUE(tmux_.waitText("55 of 55")) << tmux_.text();
  tmux_.keys({"-l", "go to history"});
  ASSERT_TRUE(tmux_.waitText(" 1 of 55")) << tmux_.text();
  tmux_.keys({"Enter"});
  ASSERT_TRUE(tmux_.waitFor([](const std::string& t) { return !has(t, "Command palette"); })) << tmux_.text();
  EXPECT_TRUE(tmux_.waitText("▌ ,  History")) << tmux_.text();

  // Opened again, esc with no filter closes it and the screen stays.
  tmux_.keys({"C-p"});
  ASSERT_TRUE(tmux_.waitText("Command palette")) << tmux_.text();
  tmux_.keys({"Escape"});
  ASSERT_TRUE(tmux_.waitFor([](const std::string& t) { return !has(t, "Command palette"); })) << tmux_.text();
  EXPECT_TRUE(has(tmux_.text(), "▌ ,  History")) << tmux_.text();
}

TEST_F(Interface, QuestionMarkOpensTheShortcuts) {
  ASSERT_TRUE(started(120, 40, wrapped(program())));
  tmux_.keys({"-l", "?"});
  ASSERT_TRUE(tmux_.waitText("Keyboard shortcuts")) << tmux_.text();
  const std::string s = tmux_.text();
  for (const char* row : {"command palette: jump, connect, run, power", "next / previous screen",
                          "Power actions live on the System screen (5).", "esc closes this panel"}) {
    EXPECT_TRUE(has(s, row)) << row << "\n" << s;
  }
  tmux_.keys({"Escape"});
  EXPECT_TRUE(tmux_.waitFor([](const std::string& t) { return !has(t, "Keyboard shortcuts"); })) << tmux_.text();
  tmux_.keys({"q"});
  expectRestored();
}

}  // namespace
}  // namespace trel::testing
