// A bounded, closable queue between tasks (the channels the design talks in).
//
// An event loop that also waits on other things (the terminal) can be woken
// by a queue instead of parking a thread on it: SetWake installs a hook run
// after every item is put in and when the queue is closed, e.g.
//
//   lines.SetWake([&waker] { waker.Wake(); });   // an eventfd write
//   ... poll() on the waker's fd and the terminal, then TryRecv until empty.
//
// The hook runs on the sending thread while the queue's lock is held: it must
// be short and must not call back into this queue (an eventfd write fits).
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace trel::base {

template <typename T>
class Chan {
 public:
  explicit Chan(size_t capacity) : cap_(capacity == 0 ? 1 : capacity) {}
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  // Waits for room; false when the queue is closed.
  bool Send(T v) {
    std::unique_lock lk(mu_);
    not_full_.wait(lk, [&] { return closed_ || q_.size() < cap_; });
    if (closed_) return false;
    q_.push_back(std::move(v));
    not_empty_.notify_one();
    if (wake_) wake_();
    return true;
  }
  // Waits for room up to the time-out; false when it did not fit or is closed.
  template <typename Rep, typename Period>
  bool SendFor(T v, std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lk(mu_);
    if (!not_full_.wait_for(lk, timeout, [&] { return closed_ || q_.size() < cap_; })) return false;
    if (closed_) return false;
    q_.push_back(std::move(v));
    not_empty_.notify_one();
    if (wake_) wake_();
    return true;
  }
  // Never waits: when full, the oldest item is dropped to make room.
  // Returns false only when the queue is closed.
  bool SendDropOldest(T v) {
    std::lock_guard lk(mu_);
    if (closed_) return false;
    if (q_.size() >= cap_) {
      q_.pop_front();
      ++dropped_;
    }
    q_.push_back(std::move(v));
    not_empty_.notify_one();
    if (wake_) wake_();
    return true;
  }
  // As SendDropOldest, and when an item is dropped carry(dropped, next) is
  // called under the lock with the item that is now the oldest (v itself
  // when it is the only one): the loss can be noted where it happened.
  template <typename Carry>
  bool SendDropOldest(T v, Carry&& carry) {
    std::lock_guard lk(mu_);
    if (closed_) return false;
    pushDroppingOldest(v, carry);
    not_empty_.notify_one();
    if (wake_) wake_();
    return true;
  }
  // SendDropOldest(v, carry) for every item of vs in order, under one lock
  // and with one wake-up: a burst costs its receiver one round. The items
  // are moved from; false when the queue is closed (nothing is put in).
  template <typename Carry>
  bool SendAllDropOldest(std::vector<T>& vs, Carry&& carry) {
    std::lock_guard lk(mu_);
    if (closed_) return false;
    if (vs.empty()) return true;
    for (T& v : vs) pushDroppingOldest(v, carry);
    not_empty_.notify_all();
    if (wake_) wake_();
    return true;
  }
  // Never waits: false when full or closed.
  bool TrySend(T v) {
    std::lock_guard lk(mu_);
    if (closed_ || q_.size() >= cap_) return false;
    q_.push_back(std::move(v));
    not_empty_.notify_one();
    if (wake_) wake_();
    return true;
  }

  // Waits for an item; nullopt once the queue is closed and drained.
  std::optional<T> Recv() {
    std::unique_lock lk(mu_);
    not_empty_.wait(lk, [&] { return closed_ || !q_.empty(); });
    return popLocked();
  }
  // Waits up to the time-out; nullopt on time-out or when closed and drained
  // (Closed() tells the two apart).
  template <typename Rep, typename Period>
  std::optional<T> RecvFor(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lk(mu_);
    not_empty_.wait_for(lk, timeout, [&] { return closed_ || !q_.empty(); });
    return popLocked();
  }
  std::optional<T> RecvUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lk(mu_);
    not_empty_.wait_until(lk, deadline, [&] { return closed_ || !q_.empty(); });
    return popLocked();
  }
  std::optional<T> TryRecv() {
    std::lock_guard lk(mu_);
    return popLocked();
  }
  // Never waits: moves up to max items onto the end of out under one lock;
  // how many it took.
  size_t TryRecvSome(std::vector<T>& out, size_t max) {
    std::lock_guard lk(mu_);
    const size_t n = std::min(max, q_.size());
    for (size_t i = 0; i < n; ++i) {
      out.push_back(std::move(q_.front()));
      q_.pop_front();
    }
    if (n > 0) not_full_.notify_all();
    return n;
  }

  // After Close, sends fail and receivers drain what is left.
  void Close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    not_empty_.notify_all();
    not_full_.notify_all();
    if (wake_) wake_();
  }
  // Installs (or, with an empty function, removes) the wake hook. When the
  // queue already holds items or is closed the hook runs once at once, so
  // nothing sent before it was set goes unnoticed.
  void SetWake(std::function<void()> wake) {
    std::lock_guard lk(mu_);
    wake_ = std::move(wake);
    if (wake_ && (closed_ || !q_.empty())) wake_();
  }
  // How many items SendDropOldest has thrown away to make room.
  uint64_t Dropped() const {
    std::lock_guard lk(mu_);
    return dropped_;
  }
  // Closed and nothing left to take.
  bool Drained() const {
    std::lock_guard lk(mu_);
    return closed_ && q_.empty();
  }
  bool Closed() const {
    std::lock_guard lk(mu_);
    return closed_;
  }
  size_t Size() const {
    std::lock_guard lk(mu_);
    return q_.size();
  }
  size_t Capacity() const { return cap_; }

 private:
  // Under the lock: v goes in at the back; when full, the oldest item goes
  // first and carry sees it with the item that is now the oldest.
  template <typename Carry>
  void pushDroppingOldest(T& v, Carry& carry) {
    if (q_.size() >= cap_ && !q_.empty()) {
      T gone = std::move(q_.front());
      q_.pop_front();
      ++dropped_;
      carry(gone, q_.empty() ? v : q_.front());
    }
    q_.push_back(std::move(v));
  }

  std::optional<T> popLocked() {
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    not_full_.notify_one();
    return v;
  }

  const size_t cap_;
  mutable std::mutex mu_;
  std::condition_variable not_empty_, not_full_;
  std::deque<T> q_;
  bool closed_ = false;
  uint64_t dropped_ = 0;
  std::function<void()> wake_;
};

}  // namespace trel::base
