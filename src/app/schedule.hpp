#pragma once
// When the program loop wakes by itself: the timers the model armed and the
// frame a message left waiting. It reads no clock: the loop hands it the
// time, so the schedule runs the same on a test's clock.

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <optional>
#include <vector>

#include "app/cmd.hpp"

namespace trel::tui {

// At most this many frames a second while messages keep coming: a burst is
// drawn once, and a flood of output is drawn at this rate.
inline constexpr auto kFrameGap = std::chrono::microseconds(1'000'000 / 60);
// Frames drawn as they come after a quiet spell before the gap holds: the
// tick's frame and the answer of the sample it started, a few milliseconds
// later, are each drawn when they come, without a wake of their own.
inline constexpr int kFrameBurst = 2;

// Whether a message left a frame to draw.
enum class Frame { Drawn, Waits };

class LoopSchedule {
 public:
  using Clock = std::chrono::steady_clock;
  using Fire = std::function<MsgPtr()>;

  // Arms the timer to fire its `after` from now.
  void arm(Cmd::Timer t, Clock::time_point now);
  // Takes out the timers due at now, in the order armed.
  [[nodiscard]] std::vector<Fire> due(Clock::time_point now);
  [[nodiscard]] size_t armed() const { return timers_.size(); }

  // Whether a frame may be drawn now; drew counts one drawn.
  [[nodiscard]] bool mayDraw(Clock::time_point now) const { return now >= nextFrame(); }
  void drew(Clock::time_point now);

  // When the loop is to wake by itself: the earliest timer, `other` (the
  // input decoder's time-out) and, while a frame waits to be drawn, the
  // instant it may be; none when only an event can wake it.
  [[nodiscard]] std::optional<Clock::time_point> next(Frame frame, std::optional<Clock::time_point> other) const;

 private:
  struct Pending {
    Clock::time_point at;
    Fire fire;
  };

  // Frames are paced on a virtual schedule: each one drawn moves it a gap on
  // from itself or from now, whichever is later, and a frame may be drawn
  // while it runs no more than kFrameBurst - 1 gaps ahead of now. So frames
  // average one a gap in a flood, and a quiet screen's few come at once.
  [[nodiscard]] Clock::time_point nextFrame() const { return paced_ - (kFrameBurst - 1) * kFrameGap; }

  std::list<Pending> timers_;
  Clock::time_point paced_{};
};

}  // namespace trel::tui
