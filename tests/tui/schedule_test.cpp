// When the program loop wakes by itself: the model's tick and sampling
// schedule run through the loop's schedule on a simulated clock, counting
// every wake of the loop, and the pacing of frames in a flood.

#include "app/schedule.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/model.hpp"

namespace trel::tui {
namespace {

using namespace std::chrono_literals;
using Clock = LoopSchedule::Clock;

// The loop of the program with its poller and its workers simulated: it
// sleeps until the schedule's next instant or a job's answer, whichever
// comes first, and counts each time it wakes. A job answers `jobTime` after
// it started, as a local sample does on a busy machine.
class SimulatedLoop {
 public:
  // The model's clocks are moved with the loop's.
  SimulatedLoop(App& app, SteadyTime& steady, base::Time& wall, Clock::duration jobTime)
      : app_(app), steady_(steady), wall_(wall), now_(steady), jobTime_(jobTime) {}

  void exec(Cmd c) {
    for (auto& t : c.timers()) schedule_.arm(std::move(t), now_);
    for (auto& j : c.jobs()) {
      ++jobs;
      if (MsgPtr m = testkit::runJob(j)) answers_.emplace(now_ + jobTime_, std::move(m));
    }
    EXPECT_TRUE(c.serial().empty() && c.pumps().empty()) << "an idle screen saves nothing and reads no stream";
  }

  // Runs the loop until `end`; what comes after is left.
  void runUntil(Clock::time_point end) {
    for (;;) {
      std::optional<Clock::time_point> wake = schedule_.next(dirty_ ? Frame::Waits : Frame::Drawn, std::nullopt);
      if (!answers_.empty() && (!wake || answers_.begin()->first < *wake)) wake = answers_.begin()->first;
      if (!wake || *wake > end) return;
      now_ = *wake;
      ++wakes;
      steady_ = now_;
      wall_ = testkit::at(std::chrono::duration_cast<std::chrono::milliseconds>(now_ - testkit::steadyAt(0ms)));
      while (!answers_.empty() && answers_.begin()->first <= now_) {
        MsgPtr m = std::move(answers_.begin()->second);
        answers_.erase(answers_.begin());
        dispatch(*m);
      }
      for (auto& fire : schedule_.due(now_)) dispatch(*fire());
      if (dirty_ && schedule_.mayDraw(now_)) {
        (void)app_.View();
        schedule_.drew(now_);
        dirty_ = false;
        ++frames;
      }
    }
  }

  int wakes = 0;
  int jobs = 0;
  int frames = 0;

 private:
  void dispatch(const Msg& m) {
    dirty_ = true;
    exec(app_.Update(m));
  }
  App& app_;
  SteadyTime& steady_;
  base::Time& wall_;
  LoopSchedule schedule_;
  Clock::time_point now_;
  Clock::duration jobTime_;
  std::multimap<Clock::time_point, MsgPtr> answers_;
  bool dirty_ = false;
};

using IdleLoop = testkit::ModelTest;

// A quiet screen wakes the loop once a second for its tick and, on the
// sampling screens, once per sample for its answer: no wake for a frame,
// a timer or a second tick of its own. A minute from the start at the
// default 3 s refresh: 60 ticks, and the start's sample, the first tick's
// and one every third tick from then on (ticks 4, 7, ..., 58).
TEST_F(IdleLoop, AQuietScreenWakesOnlyForItsTickAndItsSamples) {
  struct Case {
    ScreenID screen;
    int samples;
  };
  for (const Case& c : {Case{ScreenID::Dashboard, 21}, Case{ScreenID::System, 21}, Case{ScreenID::Devices, 0}}) {
    SCOPED_TRACE(index(c.screen));
    build();
    app_->screen = c.screen;
    const Clock::time_point start = testkit::steadyAt(0ms);
    steady_ = start;
    now_ = testkit::at(0ms);
    SimulatedLoop loop(*app_, steady_, now_, 5ms);
    loop.exec(app_->Init());
    loop.runUntil(start + 60s + 500ms);
    EXPECT_EQ(loop.jobs, c.samples);
    EXPECT_EQ(loop.wakes, 60 + c.samples);
    EXPECT_EQ(loop.frames, loop.wakes) << "each tick and each sample's answer is drawn when it comes";
  }
}

// Messages every millisecond for a second are drawn at the frame rate, the
// first two at once; the frame after a quiet spell is drawn when it comes.
TEST(LoopSchedule, AFloodIsDrawnAtTheFrameRate) {
  LoopSchedule s;
  const Clock::time_point t0 = testkit::steadyAt(0ms);
  int frames = 0;
  bool dirty = false;
  Clock::time_point last = t0;
  for (Clock::time_point now = t0; now < t0 + 1s; now += 1ms) {
    last = now;
    dirty = true;
    if (s.mayDraw(now)) {
      s.drew(now);
      dirty = false;
      ++frames;
    }
  }
  const int rate = static_cast<int>(1s / kFrameGap);
  EXPECT_GE(frames, rate);
  EXPECT_LE(frames, rate + kFrameBurst);
  ASSERT_TRUE(dirty);
  const std::optional<Clock::time_point> next = s.next(Frame::Waits, std::nullopt);
  ASSERT_TRUE(next);
  EXPECT_GT(*next, last) << "the frame still waiting is drawn at the next gap, not at once";
  EXPECT_LE(*next, t0 + 1s + kFrameGap);
  EXPECT_TRUE(s.mayDraw(t0 + 2s)) << "after a quiet spell a frame is drawn when it comes";
  s.drew(t0 + 2s);
  EXPECT_TRUE(s.mayDraw(t0 + 2s + 1ms));
}

// Timers fire in the order armed, once, when due; the earliest sets the
// wake, and the decoder's time-out too when it is earlier.
TEST(LoopSchedule, TimersFireOnceWhenDueAndSetTheWake) {
  LoopSchedule s;
  const Clock::time_point t0 = testkit::steadyAt(0ms);
  int seq = 0;
  std::vector<int> fired;
  auto timer = [&](std::chrono::milliseconds after) {
    const int n = ++seq;
    return Cmd::Timer{after, [&fired, n] {
                        fired.push_back(n);
                        return MsgPtr{};
                      }};
  };
  s.arm(timer(300ms), t0);
  s.arm(timer(100ms), t0);
  s.arm(timer(100ms), t0);
  EXPECT_EQ(s.next(Frame::Drawn, std::nullopt), t0 + 100ms);
  EXPECT_EQ(s.next(Frame::Drawn, t0 + 40ms), t0 + 40ms);
  EXPECT_TRUE(s.due(t0 + 99ms).empty());
  for (auto& f : s.due(t0 + 100ms)) (void)f();
  EXPECT_EQ(fired, (std::vector<int>{2, 3}));
  EXPECT_EQ(s.armed(), 1u);
  EXPECT_TRUE(s.due(t0 + 200ms).empty());
  EXPECT_EQ(s.next(Frame::Drawn, std::nullopt), t0 + 300ms);
  for (auto& f : s.due(t0 + 300ms)) (void)f();
  EXPECT_EQ(fired, (std::vector<int>{2, 3, 1}));
  EXPECT_FALSE(s.next(Frame::Drawn, std::nullopt)) << "nothing armed: only an event wakes the loop";
}

}  // namespace
}  // namespace trel::tui
