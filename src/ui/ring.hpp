// The scroll-back of a session screen: the newest received lines, up to a
// fixed capacity, kept without moving lines once it is full.
#pragma once

#include <memory>
#include <vector>

#include "style/runs.hpp"

namespace trel::ui {

class Ring {
 public:
  // An empty ring of capacity n (1 when n is below 1). Slots are taken as
  // lines arrive, so a huge capacity costs nothing until it is filled.
  explicit Ring(int n);

  // Adds line after the newest; over a full ring the oldest slot is reused
  // (a copy goes into the slot's own storage, so a plain line that fits
  // what the slot held allocates nothing; a moved line trades storage with
  // the slot). The line as kept, valid until the next change.
  const style::Line& push(style::Line&& line);
  const style::Line& push(const style::Line& line);
  // The i-th line held, 0 the oldest; i from 0 to len() - 1.
  const style::Line& at(int i) const;
  int len() const { return size_; }
  int capacity() const { return cap_; }
  // Forgets every line; the capacity stays.
  void clear();
  // Changes the capacity in place (n below 1 counts as 1), keeping the
  // newest lines that fit.
  void resize(int n);

 private:
  size_t slotOf(int i) const;

  // While the ring is not full, head_ is 0 and buf_ holds exactly size_
  // slots; once full, buf_ holds cap_ slots and head_ moves.
  std::vector<style::Line> buf_;
  int cap_ = 1;
  int head_ = 0;
  int size_ = 0;
};

// The ring a session screen holds by reference.
std::shared_ptr<Ring> newRing(int n);

}  // namespace trel::ui
