// A bounded, closable queue between tasks (the channels the design talks in).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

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
    return true;
  }
  // Never waits: when full, the oldest item is dropped to make room.
  // Returns false only when the queue is closed.
  bool SendDropOldest(T v) {
    std::lock_guard lk(mu_);
    if (closed_) return false;
    if (q_.size() >= cap_) q_.pop_front();
    q_.push_back(std::move(v));
    not_empty_.notify_one();
    return true;
  }
  // Never waits: false when full or closed.
  bool TrySend(T v) {
    std::lock_guard lk(mu_);
    if (closed_ || q_.size() >= cap_) return false;
    q_.push_back(std::move(v));
    not_empty_.notify_one();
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

  // After Close, sends fail and receivers drain what is left.
  void Close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    not_empty_.notify_all();
    not_full_.notify_all();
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
};

}  // namespace trel::base
