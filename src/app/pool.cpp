#include "app/pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "app/msg.hpp"

namespace trel::tui {

// One per core, at least four, and one more.
size_t defaultPoolSize() { return std::max<size_t>(4, std::thread::hardware_concurrency()) + 1; }

struct JobPool::State {
  struct Entry {
    Cmd::Job job;
    std::shared_ptr<JobGate> gate;
  };

  Post post;
  std::mutex mu;
  std::condition_variable work;  // a job may be taken, or the pool closes
  std::condition_variable idle;  // a running job ended
  std::deque<Entry> q;
  std::stop_source stop;
  size_t workers = 0;
  int busy = 0;
  int sleeping = 0;      // workers waiting on `work`
  bool waking = false;   // one of them was woken and has not yet looked
  uint64_t wakeups = 0;
  bool closing = false;
  std::vector<std::thread> threads;
  // Lanes: the threads gated jobs run on, started as places and jobs call
  // for them and ended when no gated job can start, so that jobs waiting on
  // the network hold no worker.
  size_t lanes = 0;         // lane threads alive
  size_t lanesLooking = 0;  // of them, started or between jobs: about to take one
  size_t mostLanes = 0;
  bool lanesRefused = false;  // the system refused a lane: workers take gated jobs
  std::condition_variable lanesEnded;

  // The first queued job a worker may start now: a plain one, or a gated
  // one with a free place once lanes cannot be had.
  std::deque<Entry>::iterator runnable() {
    for (auto it = q.begin(); it != q.end(); ++it) {
      if (!it->gate) return it;
      if (lanesRefused && it->gate->held < it->gate->places) return it;
    }
    return q.end();
  }

  // The first queued gated job with a free place.
  std::deque<Entry>::iterator runnableGated() {
    for (auto it = q.begin(); it != q.end(); ++it) {
      if (it->gate && it->gate->held < it->gate->places) return it;
    }
    return q.end();
  }

  // A new lane is wanted when a gated job could start and no lane is on
  // its way to take it. Under the lock; reserves the lane, which the
  // caller starts after letting go (startLane).
  bool laneWantedLocked() {
    if (closing || lanesRefused || lanesLooking > 0 || lanes >= kMaxLanes) return false;
    if (runnableGated() == q.end()) return false;
    ++lanes;
    ++lanesLooking;
    mostLanes = std::max(mostLanes, lanes);
    return true;
  }

  void startLane(const std::shared_ptr<State>& self) {
    try {
      std::thread([self] { self->lane(); }).detach();
    } catch (const std::system_error&) {
      std::lock_guard lk(mu);
      --lanes;
      --lanesLooking;
      lanesRefused = true;
      if (lanes == 0) lanesEnded.notify_all();
      // The workers take the gated jobs from here on.
      if (wakeOneLocked()) work.notify_one();
    }
  }

  // Runs one job taken from the queue, then gives its place back; the lock
  // is held on entry and on return.
  void runTaken(Entry e, std::unique_lock<std::mutex>& lk, const std::stop_token& token) {
    ++busy;
    if (e.gate) {
      const int held = ++e.gate->held;
      int seen = e.gate->peak.load();
      while (held > seen && !e.gate->peak.compare_exchange_weak(seen, held)) {
      }
    }
    const bool more = wakeOneLocked();
    const bool lane = laneWantedLocked();
    lk.unlock();
    if (more) work.notify_one();
    if (lane) startLane(self());
    MsgPtr m;
    try {
      m = e.job(token);
    } catch (const std::exception& ex) {
      m = makeMsg(ToastMsg{std::string("background job failed: ") + ex.what(), ToastKind::Err});
    } catch (...) {
      m = makeMsg(ToastMsg{"background job failed", ToastKind::Err});
    }
    e.job = nullptr;  // its captures go before its place is given back
    // A stopped job's answer goes nowhere, the model being on its way out,
    // but a store write it hands in (a power action's record) is still made.
    if (m && (!token.stop_requested() || std::holds_alternative<SaveMsg>(m->v))) post(std::move(m));
    lk.lock();
    --busy;
    if (e.gate) --e.gate->held;
    if (busy == 0) idle.notify_all();
  }

  void lane() {
    const std::stop_token token = stop.get_token();
    std::unique_lock lk(mu);
    for (;;) {
      auto it = closing ? q.end() : runnableGated();
      if (it == q.end()) break;
      Entry e = std::move(*it);
      q.erase(it);
      --lanesLooking;
      runTaken(std::move(e), lk, token);
      ++lanesLooking;
    }
    --lanesLooking;
    --lanes;
    if (lanes == 0) lanesEnded.notify_all();
  }

  std::weak_ptr<State> weakSelf;
  std::shared_ptr<State> self() { return weakSelf.lock(); }

  // Wakes one sleeping worker when a job may start and none is on its way
  // to look already: an idle pool sleeps, a queued job wakes one worker,
  // and a burst is passed on from worker to worker as each takes its job.
  // Under the lock; true when the caller is to notify.
  bool wakeOneLocked() {
    if (waking || sleeping == 0 || runnable() == q.end()) return false;
    waking = true;
    return true;
  }

  void loop() {
    const std::stop_token token = stop.get_token();
    std::unique_lock lk(mu);
    for (;;) {
      // A worker coming back from a job looks before it sleeps: the place
      // or the worker its job freed is taken here, without waking another.
      while (!closing && runnable() == q.end()) {
        ++sleeping;
        work.wait(lk);
        --sleeping;
        ++wakeups;
        waking = false;
      }
      if (closing) return;
      auto it = runnable();
      Entry e = std::move(*it);
      q.erase(it);
      runTaken(std::move(e), lk, token);
    }
  }
};

base::Result<std::unique_ptr<JobPool>> JobPool::Start(size_t threads, Post post) {
  auto st = std::make_shared<State>();
  st->weakSelf = st;
  st->post = std::move(post);
  threads = std::max<size_t>(threads, 1);
  for (size_t i = 0; i < threads; ++i) {
    try {
      // Each worker keeps the state alive: one left running past the end
      // still finds its queue and its locks.
      st->threads.emplace_back([st] { st->loop(); });
      // Named so that what wakes an idle interface can be told per thread.
      (void)pthread_setname_np(st->threads.back().native_handle(), "trel-worker");
    } catch (const std::system_error& e) {
      if (st->threads.empty()) return base::Error(std::string("cannot start the worker pool: ") + e.what());
      break;
    }
  }
  {
    std::lock_guard lk(st->mu);
    st->workers = st->threads.size();
  }
  const size_t n = st->threads.size();
  return std::unique_ptr<JobPool>(new JobPool(std::move(st), n));
}

JobPool::~JobPool() { (void)stop(kStopGrace); }

void JobPool::run(Cmd::Job job, std::shared_ptr<JobGate> gate) {
  if (!job) return;
  bool wake = false, lane = false;
  {
    std::lock_guard lk(st_->mu);
    if (st_->closing || st_->stop.stop_requested()) return;
    st_->q.push_back(State::Entry{std::move(job), std::move(gate)});
    wake = st_->wakeOneLocked();
    lane = st_->laneWantedLocked();
  }
  if (wake) st_->work.notify_one();
  if (lane) st_->startLane(st_);
}

size_t JobPool::mostLanes() const {
  std::lock_guard lk(st_->mu);
  return st_->mostLanes;
}

size_t JobPool::pending() const {
  std::lock_guard lk(st_->mu);
  return st_->q.size() + static_cast<size_t>(st_->busy);
}

size_t JobPool::sleeping() const {
  std::lock_guard lk(st_->mu);
  return static_cast<size_t>(st_->sleeping);
}

uint64_t JobPool::wakeups() const {
  std::lock_guard lk(st_->mu);
  return st_->wakeups;
}

bool JobPool::stop(std::chrono::milliseconds grace) {
  std::deque<State::Entry> dropped;
  bool ended = false;
  {
    std::unique_lock lk(st_->mu);
    if (st_->threads.empty()) return true;  // stopped before
    st_->stop.request_stop();
    dropped.swap(st_->q);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    ended = st_->idle.wait_until(lk, deadline, [&] { return st_->busy == 0; });
    st_->closing = true;
    // Lanes end as soon as they see the pool closing; the last one out says so.
    if (ended) ended = st_->lanesEnded.wait_until(lk, deadline, [&] { return st_->lanes == 0; });
  }
  st_->work.notify_all();
  dropped.clear();  // the captures of jobs never started go here, off the lock
  for (auto& t : st_->threads) {
    if (ended) {
      t.join();
    } else {
      t.detach();
    }
  }
  st_->threads.clear();
  return ended;
}

MsgPtr waitPump(const Cmd::Pump& p, std::stop_token stop) {
  struct Wake {
    std::mutex mu;
    std::condition_variable_any cv;
    bool ready = false;
  };
  auto w = std::make_shared<Wake>();
  // The hook may run on the source's thread after the source let go of
  // its lock, and once more after it was removed: it holds the waiter by
  // shared ownership and takes only the waiter's lock, which take never
  // runs under.
  p.arm([w] {
    std::lock_guard lk(w->mu);
    w->ready = true;
    w->cv.notify_all();
  });
  MsgPtr m;
  for (;;) {
    {
      std::unique_lock lk(w->mu);
      if (!w->cv.wait(lk, stop, [&] { return w->ready; })) break;
      w->ready = false;
    }
    if ((m = p.take())) break;
  }
  p.arm({});
  return m;
}

Cmd::Job pumpJob(Cmd::Pump p) {
  return [p = std::move(p)](std::stop_token stop) { return waitPump(p, stop); };
}

Cmd pumpAfter(Cmd::Pump p, const Msg& m) {
  if (!p.last || p.last(m)) return {};
  return Cmd::Read(std::move(p));
}

}  // namespace trel::tui
