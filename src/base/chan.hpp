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
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

namespace trel::base {

template <typename T>
class Chan {
  // The items wait in a ring of slots that grows up to the capacity and is
  // reused from then on: a busy queue allocates nothing per item.
  static_assert(std::is_default_constructible_v<T> && std::is_move_assignable_v<T>,
                "a queue's slots are made empty and filled by moving");

 public:
  explicit Chan(size_t capacity) : cap_(capacity == 0 ? 1 : capacity) {}
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  // Waits for room; false when the queue is closed.
  bool Send(T v) {
    std::unique_lock lk(mu_);
    not_full_.wait(lk, [&] { return closed_ || n_ < cap_; });
    if (closed_) return false;
    pushBack(v);
    not_empty_.notify_one();
    if (wake_) wake_();
    return true;
  }
  // Waits for room up to the time-out; false when it did not fit or is closed.
  template <typename Rep, typename Period>
  bool SendFor(T v, std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lk(mu_);
    if (!not_full_.wait_for(lk, timeout, [&] { return closed_ || n_ < cap_; })) return false;
    if (closed_) return false;
    pushBack(v);
    not_empty_.notify_one();
    if (wake_) wake_();
    return true;
  }
  // Never waits: when full, the oldest item is dropped to make room.
  // Returns false only when the queue is closed.
  bool SendDropOldest(T v) {
    std::lock_guard lk(mu_);
    if (closed_) return false;
    if (n_ >= cap_) {
      (void)popFront();
      ++dropped_;
    }
    pushBack(v);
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
    if (closed_ || n_ >= cap_) return false;
    pushBack(v);
    not_empty_.notify_one();
    if (wake_) wake_();
    return true;
  }

  // Waits for an item; nullopt once the queue is closed and drained.
  std::optional<T> Recv() {
    std::unique_lock lk(mu_);
    not_empty_.wait(lk, [&] { return closed_ || n_ > 0; });
    return popLocked();
  }
  // Waits up to the time-out; nullopt on time-out or when closed and drained
  // (Closed() tells the two apart).
  template <typename Rep, typename Period>
  std::optional<T> RecvFor(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lk(mu_);
    not_empty_.wait_for(lk, timeout, [&] { return closed_ || n_ > 0; });
    return popLocked();
  }
  std::optional<T> RecvUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lk(mu_);
    not_empty_.wait_until(lk, deadline, [&] { return closed_ || n_ > 0; });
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
    const size_t n = std::min(max, n_);
    for (size_t i = 0; i < n; ++i) out.push_back(popFront());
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
    if (wake_ && (closed_ || n_ > 0)) wake_();
  }
  // How many items SendDropOldest has thrown away to make room.
  uint64_t Dropped() const {
    std::lock_guard lk(mu_);
    return dropped_;
  }
  // Closed and nothing left to take.
  bool Drained() const {
    std::lock_guard lk(mu_);
    return closed_ && n_ == 0;
  }
  bool Closed() const {
    std::lock_guard lk(mu_);
    return closed_;
  }
  size_t Size() const {
    std::lock_guard lk(mu_);
    return n_;
  }
  size_t Capacity() const { return cap_; }

 private:
  // Under the lock: v goes in at the back; when full, the oldest item goes
  // first and carry sees it with the item that is now the oldest.
  template <typename Carry>
  void pushDroppingOldest(T& v, Carry& carry) {
    if (n_ >= cap_ && n_ > 0) {
      T gone = popFront();
      ++dropped_;
      carry(gone, n_ == 0 ? v : slots_[head_]);
    }
    pushBack(v);
  }

  std::optional<T> popLocked() {
    if (n_ == 0) return std::nullopt;
    T v = popFront();
    not_full_.notify_one();
    return v;
  }

  // Under the lock, with room (n_ < cap_): v goes in after the newest.
  void pushBack(T& v) {
    if (n_ == slots_.size()) grow();
    size_t at = head_ + n_;
    if (at >= slots_.size()) at -= slots_.size();
    slots_[at] = std::move(v);
    ++n_;
  }
  // Under the lock, with an item there: the oldest, moved out of its slot.
  T popFront() {
    T v = std::move(slots_[head_]);
    if (++head_ == slots_.size()) head_ = 0;
    --n_;
    return v;
  }
  // The ring doubles (from 8 slots, up to the capacity), the items moved
  // into the new one oldest first.
  void grow() {
    const size_t want = slots_.empty() ? 8 : slots_.size() * 2;
    std::vector<T> next(std::min(cap_, want));
    for (size_t i = 0; i < n_; ++i) {
      size_t at = head_ + i;
      if (at >= slots_.size()) at -= slots_.size();
      next[i] = std::move(slots_[at]);
    }
    slots_ = std::move(next);
    head_ = 0;
  }

  const size_t cap_;
  mutable std::mutex mu_;
  std::condition_variable not_empty_, not_full_;
  std::vector<T> slots_;
  size_t head_ = 0;  // the oldest item's slot
  size_t n_ = 0;     // items waiting
  bool closed_ = false;
  uint64_t dropped_ = 0;
  std::function<void()> wake_;
};

}  // namespace trel::base
