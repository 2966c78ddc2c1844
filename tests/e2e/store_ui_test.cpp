// The interface while another process holds the configuration directory's
// lock (a cron job saving, `flock DIR …`): the real binary in tmux. Keys are
// answered at once, the save waiting for the lock lands once it is free, and
// quitting with such a save still waiting finishes it after the terminal is
// given back, saying why the program has not ended yet.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "config/files.hpp"
#include "support/tmux.hpp"

namespace trel::testing {
namespace {

using namespace std::chrono_literals;

class StoreUi : public Interface {
 protected:
  std::string data() const { return readFile(conf() + "/data.json"); }
  bool hasLightTheme() const { return data().find("\"theme\": \"light\"") != std::string::npos; }
  // Holds the directory's lock as another process saving would.
  void holdLock() {
    auto lock = config::DirLock::Acquire(conf());
    ASSERT_TRUE(lock.ok()) << lock.error().text();
    lock_.emplace(std::move(*lock));
  }
  void releaseLock() { lock_.reset(); }

  std::optional<config::DirLock> lock_;
};

TEST_F(StoreUi, KeysAreAnsweredWhileASaveWaitsForTheDirectoryLock) {
  ASSERT_TRUE(started(120, 40, program()));
  holdLock();
  tmux_.keys({"C-g"});  // the theme change is saved on the saving worker
  // Every screen switch answers while the save waits; before the store
  // stopped holding its mutex across the lock, the first one froze the
  // interface until the lock was free.
  const std::pair<const char*, const char*> screens[] = {
      {"2", "No devices match."}, {"9", "No templates yet."}, {",", "No executions recorded yet."}, {"1", "Overview"}};
  for (const auto& [key, shows] : screens) {
    tmux_.keys({"-l", key});
    ASSERT_TRUE(tmux_.waitText(shows)) << key << "\n" << tmux_.text();
  }
  EXPECT_FALSE(hasLightTheme()) << "the save waits for the lock";
  releaseLock();
  ASSERT_TRUE(tmux_.waitText("theme light · ")) << tmux_.text();
  EXPECT_TRUE(waitUntil([&] { return hasLightTheme(); }, 8000ms)) << data();
}

TEST_F(StoreUi, QuittingFinishesASaveThatWaitsForTheDirectoryLock) {
  ASSERT_TRUE(tmux_.start(100, 30, wrapped(program())));
  ASSERT_TRUE(tmux_.waitText("Tessarn")) << tmux_.text();
  holdLock();
  tmux_.keys({"C-g"});
  tmux_.keys({"-l", "q"});
  // The terminal is given back and the wait is explained; the program has
  // not ended (no rc yet) and nothing is lost.
  ASSERT_TRUE(tmux_.waitText("saving changes: waiting for another process to release the lock on " + conf()))
      << tmux_.text();
  EXPECT_EQ(tmux_.format("#{alternate_on}"), "0");
  EXPECT_EQ(readFile(dir_.Path("rc")), "");
  EXPECT_FALSE(hasLightTheme());
  releaseLock();
  ASSERT_TRUE(tmux_.waitText("after-mark")) << tmux_.text();
  EXPECT_EQ(readFile(dir_.Path("rc")), "rc=0\n");
  EXPECT_TRUE(hasLightTheme()) << data();
  EXPECT_EQ(readFile(dir_.Path("stty.before")), readFile(dir_.Path("stty.after")));
  EXPECT_EQ(tmux_.text().find("error:"), std::string::npos) << tmux_.text();
}

// A save that fails after the quit is said on the terminal given back, not
// dropped with the model that would have shown it.
TEST_F(StoreUi, ASaveFailingAfterTheQuitIsReported) {
  ASSERT_TRUE(tmux_.start(100, 30, wrapped(program())));
  ASSERT_TRUE(tmux_.waitText("Tessarn")) << tmux_.text();
  holdLock();
  tmux_.keys({"C-g"});
  tmux_.keys({"-l", "q"});
  ASSERT_TRUE(tmux_.waitText("saving changes: waiting")) << tmux_.text();
  // Meanwhile the file is edited by hand into something unreadable: the
  // save refuses to write over it.
  {
    std::FILE* f = std::fopen((conf() + "/data.json").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("{ broken", f);
    std::fclose(f);
  }
  releaseLock();
  ASSERT_TRUE(tmux_.waitText("after-mark")) << tmux_.text();
  EXPECT_NE(tmux_.text().find("error: parse data.json: "), std::string::npos) << tmux_.text();
  EXPECT_EQ(data(), "{ broken");
}

}  // namespace
}  // namespace trel::testing
