/*
 * Keeps armed timers in arming order, hands out the due ones, and paces frames on an instant that
 * each draw pushes on.
 */
#include "app/schedule.hpp"

#include <algorithm>
#include <utility>

namespace trel::tui {

void LoopSchedule::arm(Cmd::Timer t, Clock::time_point now) {
  timers_.push_back(Pending{now + t.after, std::move(t.fire)});
}

std::vector<LoopSchedule::Fire> LoopSchedule::due(Clock::time_point now) {
  std::vector<Fire> out;
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->at <= now) {
      out.push_back(std::move(it->fire));
      it = timers_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

// After a quiet spell, a draw puts paced_ a gap past now, so nextFrame is now: a second frame
// draws at once, and the third waits a gap.
void LoopSchedule::drew(Clock::time_point now) { paced_ = std::max(paced_, now) + kFrameGap; }

std::optional<LoopSchedule::Clock::time_point> LoopSchedule::next(Frame frame,
                                                                  std::optional<Clock::time_point> other) const {
  std::optional<Clock::time_point> dl = other;
  for (const auto& t : timers_) {
    if (!dl || t.at < *dl) dl = t.at;
  }
  // With no frame waiting, pacing never wakes the loop.
  if (frame == Frame::Waits && (!dl || nextFrame() < *dl)) dl = nextFrame();
  return dl;
}

}  // namespace trel::tui
