// The program loop on real pseudo-terminals, driven through a model of the
// test's own: how a hand-over to a child ends, as seen on the terminal.

#include "app/program.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/context.hpp"
#include "base/chan.hpp"
#include "config/store.hpp"
#include "support/tempdir.hpp"

namespace trel::tui {
namespace {

using namespace std::chrono_literals;

// Hands the terminal to `child` once, then quits after the first frame shown
// after the child's end. Each frame names its number, so what was drawn
// when can be read off the terminal.
class HandOverModel final : public Model {
 public:
  HandOverModel(config::Store& store, std::string child) : store_(store), child_(std::move(child)) {}

  Cmd Init() override { return Cmd::After(0ms, [] { return makeMsg(ToastMsg{"go"}); }); }

  Cmd Update(const Msg& m) override {
    if (const auto* t = std::get_if<ToastMsg>(&m.v); t != nullptr && t->text == "go") {
      Cmd::Foreground fg;
      fg.path = child_;
      fg.env = {"PATH=/usr/bin:/bin"};
      fg.done = [](std::optional<std::string> err) {
        OptErr e;
        if (err) e = base::Error(*err);
        return makeMsg(HandoverMsg{e});
      };
      return Cmd::RunForeground(std::move(fg));
    }
    if (const auto* h = std::get_if<HandoverMsg>(&m.v)) {
      done = h->err ? h->err->text() : std::string("ok");
      framesAtDone = frames;
      return poll();
    }
    if (const auto* t = std::get_if<ToastMsg>(&m.v); t != nullptr && t->text == "poll") return poll();
    return {};
  }

  std::string View() const override { return "frame " + std::to_string(frames + 1); }
  void FrameShown() override { ++frames; }
  void CloseSessions() override {}
  config::Store& DataStore() override { return store_; }

  std::optional<std::string> done;  // the hand-over's end as the model was told it
  int frames = 0;
  int framesAtDone = -1;

 private:
  Cmd poll() {
    if (frames > framesAtDone) return Cmd::Quit();
    return Cmd::After(10ms, [] { return makeMsg(ToastMsg{"poll"}); });
  }

  config::Store& store_;
  std::string child_;
};

// The program reads keys on one pseudo-terminal and draws on another, so
// its input side can be hung up while what it draws is still read. A
// reader takes everything drawn; when `hangUpAfter` shows up it closes the
// input side's master.
class ProgramPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::openpty(&inMaster_, &inSlave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(::openpty(&outMaster_, &outSlave_, nullptr, nullptr, nullptr), 0);
    for (int fd : {inMaster_, inSlave_, outMaster_, outSlave_}) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    auto st = config::Store::Open(dir_.Path("conf"));
    ASSERT_TRUE(st.ok()) << st.error().text();
    store_ = std::move(*st);
  }
  void TearDown() override {
    for (int fd : {inMaster_, inSlave_, outMaster_, outSlave_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  // Runs the program to its end; returns its status and what it drew.
  std::pair<base::Status, std::string> run(Model& model, std::string hangUpAfter = {}) {
    std::mutex mu;
    std::string drawn;
    std::atomic<bool> ended{false};
    std::jthread reader([&] {
      // Reads until the program ended and the terminal has been quiet a while.
      for (;;) {
        pollfd p{outMaster_, POLLIN, 0};
        if (::poll(&p, 1, 300) <= 0) {
          if (ended) return;
          continue;
        }
        char buf[4096];
        const ssize_t n = ::read(outMaster_, buf, sizeof buf);
        if (n <= 0) return;
        std::lock_guard lk(mu);
        drawn.append(buf, static_cast<size_t>(n));
        if (!hangUpAfter.empty() && inMaster_ >= 0 && drawn.find(hangUpAfter) != std::string::npos) {
          ::close(std::exchange(inMaster_, -1));
        }
      }
    });
    base::Status st = RunProgram(model, inSlave_, outSlave_);
    ended = true;
    reader.join();
    return {st, drawn};
  }

  std::string child(std::string_view script) {
    EXPECT_TRUE(dir_.Write("child", "#!/bin/sh\n" + std::string(script), 0755));
    return dir_.Path("child");
  }

  testing::TempDir dir_;
  std::unique_ptr<config::Store> store_;
  int inMaster_ = -1;  // the reader's while the program runs
  int inSlave_ = -1;
  int outMaster_ = -1, outSlave_ = -1;
};

TEST_F(ProgramPty, FailingChildIsReportedAndTheFrameDrawnAgain) {
  HandOverModel model(*store_, child("printf 'child ran\\n'\nexit 3\n"));
  auto [st, drawn] = run(model);
  ASSERT_TRUE(st.ok()) << st.error().text();
  EXPECT_EQ(model.done, "exit status 3");
  const size_t ran = drawn.find("child ran");
  ASSERT_NE(ran, std::string::npos) << drawn;
  EXPECT_NE(drawn.find("frame " + std::to_string(model.framesAtDone + 1), ran), std::string::npos)
      << "the whole frame is drawn again after the child: " << drawn;
}

TEST_F(ProgramPty, TerminalThatCannotBeTakenBackEndsTheProgramAndNothingIsDrawn) {
  // The child ends well once its input is hung up; the terminal is then
  // gone for the program too.
  HandOverModel model(*store_, child("printf 'child ran\\n'\ncat >/dev/null\nexit 0\n"));
  auto [st, drawn] = run(model, "child ran");
  ASSERT_FALSE(st.ok()) << "drawn: " << drawn;
  EXPECT_TRUE(st.error().text().starts_with("cannot take the terminal back after the shell: ")) << st.error().text();
  EXPECT_EQ(model.done, std::nullopt) << "the child's end is not shown on a terminal not taken back";
  const size_t ran = drawn.find("child ran");
  ASSERT_NE(ran, std::string::npos) << drawn;
  EXPECT_EQ(drawn.find("frame", ran), std::string::npos) << "drawn after the child: " << drawn.substr(ran);
  EXPECT_EQ(model.frames, 1);
}

// A pump that stays armed, fed in bursts from another thread: the loop
// reads it on after every message, with no re-arming by the model, and lets
// it go at its last message.
class PumpModel final : public Model {
 public:
  explicit PumpModel(config::Store& store) : store_(store), q_(std::make_shared<base::Chan<int>>(1 << 16)) {}

  Cmd Init() override {
    producer_ = std::jthread([q = q_] {
      int next = 0;
      for (int burst = 0; burst < 20; ++burst) {
        for (int i = 0; i < 300; ++i) q->SendDropOldest(next++);
        std::this_thread::sleep_for(2ms);
      }
      q->Close();
    });
    Cmd::Pump p;
    p.arm = [q = q_](std::function<void()> wake) { q->SetWake(std::move(wake)); };
    p.take = [q = q_]() -> MsgPtr {
      std::vector<int> got;
      if (q->TryRecvSome(got, 100) == 0) return q->Drained() ? makeMsg(ToastMsg{"end"}) : nullptr;
      std::string text;
      for (int v : got) text += std::to_string(v) + " ";
      return makeMsg(ToastMsg{text});
    };
    p.last = [](const Msg& m) { return std::get<ToastMsg>(m.v).text == "end"; };
    return Cmd::Read(std::move(p));
  }

  Cmd Update(const Msg& m) override {
    const auto* t = std::get_if<ToastMsg>(&m.v);
    if (t == nullptr) return {};
    if (t->text == "quit") return Cmd::Quit();
    if (t->text == "end") {
      ++ends;
      // A pump still armed would give its end again meanwhile.
      return Cmd::After(50ms, [] { return makeMsg(ToastMsg{"quit"}); });
    }
    seen += t->text;
    return {};
  }

  std::string View() const override { return "pump"; }
  void FrameShown() override {}
  void CloseSessions() override {}
  config::Store& DataStore() override { return store_; }

  std::string seen;
  int ends = 0;

 private:
  config::Store& store_;
  std::shared_ptr<base::Chan<int>> q_;
  std::jthread producer_;
};

TEST_F(ProgramPty, APumpThatStaysArmedIsReadToItsLastMessage) {
  PumpModel model(*store_);
  auto [st, drawn] = run(model);
  ASSERT_TRUE(st.ok()) << st.error().text();
  std::string want;
  for (int i = 0; i < 6000; ++i) want += std::to_string(i) + " ";
  EXPECT_EQ(model.seen, want);
  EXPECT_EQ(model.ends, 1);
}

// Quits once its job runs, a job that ends only when it is asked to stop
// and then hands in a store write, as a power action stopped by the quit
// does.
class SaveAfterQuitModel final : public Model {
 public:
  explicit SaveAfterQuitModel(config::Store& store) : store_(store) {}

  Cmd Init() override {
    Cmd job = Cmd::Run([running = running_](std::stop_token stop) -> MsgPtr {
      *running = true;
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lk(mu);
      (void)cv.wait(lk, stop, [] { return false; });
      return makeMsg(SaveMsg{[](config::Store& st) -> MsgPtr {
        config::HistoryEntry e;
        e.Device = "local";
        e.Command = "power reboot";
        e.Source = "power";
        return failureToast(st.AddHistory(e));
      }});
    });
    return Cmd::Batch({std::move(job), poll()});
  }
  Cmd Update(const Msg& m) override {
    if (!std::holds_alternative<ToastMsg>(m.v)) return {};
    return *running_ ? Cmd::Quit() : poll();
  }
  std::string View() const override { return "quitting"; }
  void FrameShown() override {}
  void CloseSessions() override {}
  config::Store& DataStore() override { return store_; }

 private:
  static Cmd poll() {
    return Cmd::After(5ms, [] { return makeMsg(ToastMsg{"poll"}); });
  }

  config::Store& store_;
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(ProgramPty, AStoreWriteHandedInAfterTheQuitIsStillMade) {
  SaveAfterQuitModel model(*store_);
  auto [st, drawn] = run(model);
  ASSERT_TRUE(st.ok()) << st.error().text();
  const auto history = store_->History();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].Command, "power reboot");
}

}  // namespace
}  // namespace trel::tui
