// A session clock moved by hand, so a test of timed session behaviour (the
// assembler's ticks, the Telnet nudge) needs no sleeps and does not depend on
// how busy the machine is:
//
//   auto clock = std::make_shared<trel::testing::ManualClock>();
//   auto s = sshx::openShell(dev, std::make_unique<MemTransport>(mem), "\r\n", clock);
//   s->nudgeAfter(700ms);
//   clock->Advance(699ms);   // nothing can be due yet
//   clock->Advance(1ms);     // now it is
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "base/chan.hpp"
#include "sshx/shell.hpp"

namespace trel::testing {

class ManualClock final : public sshx::SessionClock {
 public:
  TimePoint Now() override {
    std::lock_guard lk(mu_);
    return now_;
  }
  // Wake-ups are taken as they come; the deadline passes only when the test
  // moves the clock past it.
  std::optional<char> RecvUntil(base::Chan<char>& wake, TimePoint deadline) override {
    for (;;) {
      if (auto c = wake.RecvFor(std::chrono::milliseconds(1))) return c;
      if (wake.Drained() || Now() >= deadline) return std::nullopt;
    }
  }
  bool SleepUntil(TimePoint deadline, std::stop_token stop) override {
    std::unique_lock lk(mu_);
    return cv_.wait(lk, stop, [&] { return now_ >= deadline; });
  }
  void Advance(std::chrono::nanoseconds d) {
    std::lock_guard lk(mu_);
    now_ += std::chrono::duration_cast<TimePoint::duration>(d);
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  TimePoint now_{std::chrono::hours(1)};
};

}  // namespace trel::testing
