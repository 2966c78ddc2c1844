#pragma once
// Work that Update hands back to the program: run off the event loop, each
// piece reporting at most one message. The model never waits for it.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace trel::tui {

// The one message type of the interface (msg.hpp): a struct holding the
// std::variant of every message record.
struct Msg;
using MsgPtr = std::shared_ptr<Msg>;

// A limit shared by a group of jobs (the devices of one batch run): the pool
// starts no more of them at once than the gate has places, and a job waiting
// for a place waits in the queue, not on a thread.
struct JobGate {
  explicit JobGate(int n) : places(n < 1 ? 1 : n) {}
  const int places;
  int held = 0;              // kept by the pool, under its lock
  std::atomic<int> peak{0};  // the most jobs of the gate ever running at once
};

// A command: none, one or more worker jobs, saving jobs, pumps, a timer, a
// foreground program, or quit. Jobs get a stop
// token that is set when the program ends, so a dial or a scan never holds up
// quitting; a job returns the message it reports, or null for none.
class Cmd {
 public:
  using Job = std::function<MsgPtr(std::stop_token)>;
  struct Timer {
    std::chrono::milliseconds after;
    std::function<MsgPtr()> fire;  // runs on the event loop when due; must not block
  };

  // A program run in the foreground of the terminal while the interface is
  // suspended (the hand-over); done gets its error and gives the message.
  struct Foreground {
    std::string path;
    std::vector<std::string> env;
    std::string dir;
    std::function<MsgPtr(std::optional<std::string> err)> done;
  };

  // A source the loop reads without waiting, such as a session's or a
  // tool's line queue: arm installs the hook the source calls (on any
  // thread, briefly) when it may have something to take, and an empty hook
  // removes it; take returns what is there as one message, or null when
  // nothing is waiting yet. No thread waits for a quiet source. Without
  // last, the loop reads a pump until one message came out of it; with it,
  // the pump stays armed and is read again after each message until last
  // says a message was the source's end (a session's lines until its close).
  struct Pump {
    std::function<void(std::function<void()>)> arm;
    std::function<MsgPtr()> take;
    std::function<bool(const Msg&)> last;
  };

  Cmd() = default;  // no command

  static Cmd Run(Job job) { return Gated(nullptr, std::move(job)); }
  // A job behind a gate; a null gate is none.
  static Cmd Gated(std::shared_ptr<JobGate> gate, Job job) {
    Cmd c;
    if (job) {
      c.jobs_.push_back(std::move(job));
      c.gates_.push_back(std::move(gate));
    }
    return c;
  }
  // A job for the one saving worker: such jobs run one after another in the
  // order they were made, so two settings changes never land out of order.
  static Cmd Serial(Job job) {
    Cmd c;
    if (job) c.serial_.push_back(std::move(job));
    return c;
  }
  static Cmd Read(Pump p) {
    Cmd c;
    if (p.arm && p.take) c.pumps_.push_back(std::move(p));
    return c;
  }
  static Cmd After(std::chrono::milliseconds after, std::function<MsgPtr()> fire) {
    Cmd c;
    c.timers_.push_back(Timer{after, std::move(fire)});
    return c;
  }
  static Cmd RunForeground(Foreground fg) {
    Cmd c;
    c.fg_ = std::move(fg);
    return c;
  }
  static Cmd Quit() {
    Cmd c;
    c.quit_ = true;
    return c;
  }
  // Every command of the list, at once; empty commands are skipped.
  static Cmd Batch(std::vector<Cmd> cmds) {
    Cmd c;
    for (auto& x : cmds) {
      for (auto& j : x.jobs_) c.jobs_.push_back(std::move(j));
      for (auto& g : x.gates_) c.gates_.push_back(std::move(g));
      for (auto& j : x.serial_) c.serial_.push_back(std::move(j));
      for (auto& t : x.timers_) c.timers_.push_back(std::move(t));
      for (auto& p : x.pumps_) c.pumps_.push_back(std::move(p));
      c.quit_ = c.quit_ || x.quit_;
      if (x.fg_ && !c.fg_) c.fg_ = std::move(x.fg_);
    }
    return c;
  }

  explicit operator bool() const {
    return quit_ || fg_.has_value() || !jobs_.empty() || !serial_.empty() || !timers_.empty() || !pumps_.empty();
  }
  std::optional<Foreground>& foreground() { return fg_; }
  const std::optional<Foreground>& foreground() const { return fg_; }
  bool quits() const { return quit_; }
  std::vector<Job>& jobs() { return jobs_; }
  // The gate of each job, by index (null: none).
  const std::vector<std::shared_ptr<JobGate>>& gates() const { return gates_; }
  std::vector<Job>& serial() { return serial_; }
  std::vector<Timer>& timers() { return timers_; }
  std::vector<Pump>& pumps() { return pumps_; }
  const std::vector<Pump>& pumps() const { return pumps_; }
  const std::vector<Job>& jobs() const { return jobs_; }
  const std::vector<Job>& serial() const { return serial_; }
  const std::vector<Timer>& timers() const { return timers_; }

 private:
  std::vector<Job> jobs_;
  std::vector<std::shared_ptr<JobGate>> gates_;
  std::vector<Job> serial_;
  std::vector<Timer> timers_;
  std::vector<Pump> pumps_;
  std::optional<Foreground> fg_;
  bool quit_ = false;
};

}  // namespace trel::tui
