// A bounded, closable queue between tasks (the channels the design talks in).
//
// An event loop that also waits on other things (the terminal) can be woken
// by a queue instead of parking a thread on it: SetWake installs a hook run
// after every item is put in and when the queue is closed, e.g.
//
//   lines.SetWake([&waker] { waker.Wake(); });   // an eventfd write
//   ... poll() on the waker's fd and the terminal, then TryRecv until empty.
//
// The hook runs on the sending thread just after the queue's lock is let go,
// so a loop it wakes never finds the queue still locked: it must be short
// (an eventfd write fits). A sender that took the hook before SetWake
// replaced it may still run it once after: what it captures must stay valid
// on its own (shared ownership), and a late wake must be harmless.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace trel::base {

template <typename T>
class Chan {
  // The items wait in a vector whose taken slots are reused, so a busy
  // queue allocates nothing per item; a burst put into an empty queue
  // changes hands whole (the vectors are swapped), so the sender holds the
  // lock for no time per item.
  static_assert(std::is_move_assignable_v<T>, "a queue's items are moved in and out");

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
    wakeAfter(lk);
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
    wakeAfter(lk);
    return true;
  }
  // Never waits: when full, the oldest item is dropped to make room.
  // Returns false only when the queue is closed.
  bool SendDropOldest(T v) {
    return SendDropOldest(std::move(v), [](const T&, T&) {});
  }
  // As SendDropOldest, and when an item is dropped carry(dropped, next) is
  // called under the lock with the item that is now the oldest (v itself
  // when it is the only one): the loss can be noted where it happened.
  template <typename Carry>
  bool SendDropOldest(T v, Carry&& carry) {
    std::unique_lock lk(mu_);
    if (closed_) return false;
    pushDroppingOldest(v, carry);
    not_empty_.notify_one();
    wakeAfter(lk);
    return true;
  }
  // SendDropOldest(v, carry) for every item of vs in order, under one lock
  // and with one wake-up: a burst costs its receiver one round. The items
  // are moved from (vs is left empty or holding moved-from items); false
  // when the queue is closed (nothing is put in).
  template <typename Carry>
  bool SendAllDropOldest(std::vector<T>& vs, Carry&& carry) {
    return sendAll(vs, std::nullopt, carry);
  }
  // The same, but a burst that finds the queue full first waits, for as
  // long as `patience`, for the receiver to take half of what waits; only
  // what still finds it full after that drops the oldest. A receiver that
  // keeps up loses nothing. One that let the patience run out counts as
  // stalled until it takes something again: meanwhile bursts drop the
  // oldest at once, so a receiver that stopped reading costs the sender one
  // wait, not one per burst. What a close cuts short is dropped.
  template <typename Carry>
  bool SendAllDropOldest(std::vector<T>& vs, std::chrono::nanoseconds patience, Carry&& carry) {
    return sendAll(vs, patience, carry);
  }
  // Never waits: false when full or closed.
  bool TrySend(T v) {
    std::unique_lock lk(mu_);
    if (closed_ || n_ >= cap_) return false;
    pushBack(v);
    not_empty_.notify_one();
    wakeAfter(lk);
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
    if (n > 0 && n == items_.size() && out.empty()) {
      // All of it, as the sender put it in: the vectors change hands, and
      // the storage out had (reserved by the receiver) goes to the sender
      // for its next burst.
      items_.swap(out);
      items_.clear();
      head_ = 0;
      n_ = 0;
    } else if (n > 0) {
      const auto from = items_.begin() + static_cast<std::ptrdiff_t>(head_);
      out.insert(out.end(), std::make_move_iterator(from),
                 std::make_move_iterator(from + static_cast<std::ptrdiff_t>(n)));
      head_ += n;
      n_ -= n;
      if (head_ == items_.size()) {
        items_.clear();
        head_ = 0;
      }
    }
    if (n > 0) {
      stalled_ = false;
      not_full_.notify_all();
    }
    return n;
  }

  // After Close, sends fail and receivers drain what is left.
  void Close() {
    std::unique_lock lk(mu_);
    closed_ = true;
    not_empty_.notify_all();
    not_full_.notify_all();
    wakeAfter(lk);
  }
  // Installs (or, with an empty function, removes) the wake hook. When the
  // queue already holds items or is closed the hook runs once at once, so
  // nothing sent before it was set goes unnoticed.
  void SetWake(std::function<void()> wake) {
    std::unique_lock lk(mu_);
    wake_ = wake ? std::make_shared<const std::function<void()>>(std::move(wake)) : nullptr;
    if (closed_ || n_ > 0) wakeAfter(lk);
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
  template <typename Carry>
  bool sendAll(std::vector<T>& vs, std::optional<std::chrono::nanoseconds> patience, Carry& carry) {
    std::unique_lock lk(mu_);
    if (closed_) return false;
    if (vs.empty()) return true;
    if (n_ == 0 && vs.size() <= cap_) {
      items_.clear();
      items_.swap(vs);
      head_ = 0;
      n_ = items_.size();
    } else {
      for (T& v : vs) {
        if (n_ >= cap_ && patience && !stalled_) {
          // What is in goes to the receiver before the sender waits.
          not_empty_.notify_all();
          wakeAfter(lk);
          lk.lock();
          stalled_ = !not_full_.wait_for(lk, *patience, [&] { return closed_ || n_ <= cap_ / 2; });
          if (closed_) return true;
        }
        pushDroppingOldest(v, carry);
      }
    }
    not_empty_.notify_all();
    wakeAfter(lk);
    return true;
  }

  // Under the lock: v goes in at the back; when full, the oldest item goes
  // first and carry sees it with the item that is now the oldest.
  template <typename Carry>
  void pushDroppingOldest(T& v, Carry& carry) {
    if (n_ >= cap_ && n_ > 0) {
      T gone = popFront();
      ++dropped_;
      carry(gone, n_ == 0 ? v : items_[head_]);
    }
    pushBack(v);
  }

  // Lets go of the lock, then runs the hook (a copy: SetWake may replace
  // it meanwhile).
  void wakeAfter(std::unique_lock<std::mutex>& lk) {
    const std::shared_ptr<const std::function<void()>> hook = wake_;
    lk.unlock();
    if (hook) (*hook)();
  }

  std::optional<T> popLocked() {
    if (n_ == 0) return std::nullopt;
    const bool wasFull = n_ >= cap_;
    T v = popFront();
    stalled_ = false;
    // Senders look when room opens (a single send waits for one slot) and
    // when half of it has (a patient burst waits for that).
    if (wasFull || n_ == cap_ / 2) not_full_.notify_all();
    return v;
  }

  // Under the lock, with room (n_ < cap_): v goes in after the newest. The
  // slots before head_ were taken; they are reused once at least half the
  // vector is such. It grows to twice the capacity at most, where half of
  // it is always such: a full queue that keeps dropping its oldest
  // allocates nothing more.
  void pushBack(T& v) {
    if (items_.size() == items_.capacity()) {
      if (head_ > 0 && head_ * 2 >= items_.size()) {
        std::move(items_.begin() + static_cast<std::ptrdiff_t>(head_), items_.end(), items_.begin());
        items_.resize(n_);
        head_ = 0;
      } else {
        const size_t most = cap_ > items_.max_size() / 2 ? items_.max_size() : cap_ * 2;
        items_.reserve(std::min(most, std::max<size_t>(8, items_.size() * 2)));
      }
    }
    items_.push_back(std::move(v));
    ++n_;
  }
  // Under the lock, with an item there: the oldest, moved out of its slot.
  T popFront() {
    T v = std::move(items_[head_]);
    --n_;
    if (++head_ == items_.size()) {
      items_.clear();
      head_ = 0;
    }
    return v;
  }

  const size_t cap_;
  mutable std::mutex mu_;
  std::condition_variable not_empty_, not_full_;
  std::vector<T> items_;  // the items waiting from head_ on
  size_t head_ = 0;
  size_t n_ = 0;  // items waiting
  bool closed_ = false;
  bool stalled_ = false;  // a patient burst waited in vain; until the next take
  uint64_t dropped_ = 0;
  std::shared_ptr<const std::function<void()>> wake_;
};

}  // namespace trel::base
