/*
 * Keeps the newest lines up to a capacity. buf_ grows by emplace_back until it holds cap_ lines;
 * after that, head_ marks the oldest slot, each push overwrites it and head_ advances. slotOf maps
 * an index counted from the oldest line to a slot, and resize copies the newest lines out in order
 * so that head_ can return to 0.
 */
#include "ui/ring.hpp"

#include <utility>

namespace trel::ui {

Ring::Ring(int n) : cap_(n < 1 ? 1 : n) {}

const style::Line& Ring::push(style::Line&& line) {
  if (size_ < cap_) {
    ++size_;
    return buf_.emplace_back(std::move(line));
  }
  style::Line& slot = buf_[static_cast<size_t>(head_)];
  slot = std::move(line);
  // With cap_ 3 and head_ 0, a push overwrites slot 0 and head_ becomes 1, so at(0) is now slot 1.
  head_ = head_ + 1 == cap_ ? 0 : head_ + 1;
  return slot;
}

const style::Line& Ring::push(const style::Line& line) {
  if (size_ < cap_) {
    ++size_;
    return buf_.emplace_back(line);
  }
  style::Line& slot = buf_[static_cast<size_t>(head_)];
  slot = line;
  head_ = head_ + 1 == cap_ ? 0 : head_ + 1;
  return slot;
}

const style::Line& Ring::at(int i) const {
  return buf_[slotOf(i)];
}

size_t Ring::slotOf(int i) const {
  // Both head_ and i are below cap_, so one subtraction wraps; the sum is
  // taken in size_t because a capacity near INT_MAX would overflow an int.
  size_t slot = static_cast<size_t>(head_) + static_cast<size_t>(i);
  // For cap_ 4, head_ 3 and i 2: 3 + 2 = 5, minus 4 gives slot 1.
  if (slot >= static_cast<size_t>(cap_)) slot -= static_cast<size_t>(cap_);
  return slot;
}

void Ring::clear() {
  buf_.clear();
  head_ = 0;
  size_ = 0;
}

void Ring::resize(int n) {
  if (n < 1) n = 1;
  if (n == cap_) return;
  const int keep = size_ < n ? size_ : n;
  std::vector<style::Line> next;
  next.reserve(static_cast<size_t>(keep));
  // Only the last keep lines are copied: with size_ 5 and n 3, i runs from 2 to 4.
  for (int i = size_ - keep; i < size_; ++i) {
    next.push_back(std::move(buf_[slotOf(i)]));
  }
  buf_ = std::move(next);
  cap_ = n;
  head_ = 0;
  size_ = keep;
}

std::shared_ptr<Ring> newRing(int n) { return std::make_shared<Ring>(n); }

}  // namespace trel::ui
