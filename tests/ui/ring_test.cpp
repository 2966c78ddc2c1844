/*
 * Checks `Ring`, a bounded buffer of styled lines that keeps only the newest ones. It covers
 * eviction on push, clear, the floor of one slot, resizing in place, order after wrap-around, and
 * that a huge capacity is not allocated up front. `line` builds a one-segment Line whose Raw and
 * segment text match. `held` reads the lines back through at(i), where index 0 is the oldest.
 */
#include "ui/ring.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trel::ui {
namespace {

style::Line line(const std::string& text) {
  style::Line l;
  l.Raw = text;
  l.Segs.push_back(style::Segment{text, {}});
  return l;
}

std::vector<std::string> held(const Ring& r) {
  std::vector<std::string> out;
  for (int i = 0; i < r.len(); ++i) out.push_back(r.at(i).Raw);
  return out;
}

using Lines = std::vector<std::string>;

TEST(Ring, KeepsTheNewestLinesAndClears) {
  Ring r(3);
  for (const char* s : {"L1", "L2", "L3", "L4"}) r.push(line(s));
  // Capacity 3 after four pushes: L1 is dropped, and index 0 is the oldest line kept.
  EXPECT_EQ(held(r), (Lines{"L2", "L3", "L4"}));
  EXPECT_EQ(r.at(0).Segs.at(0).Text, "L2");
  r.clear();
  EXPECT_EQ(r.len(), 0);
  // clear empties the ring but keeps its capacity.
  EXPECT_EQ(r.capacity(), 3);
  for (const char* s : {"a", "b", "c", "d", "e"}) r.push(line(s));
  EXPECT_EQ(held(r), (Lines{"c", "d", "e"}));
}

TEST(Ring, CapacityBelowOneIsOne) {
  for (int n : {0, -5}) {
    auto r = newRing(n);
    EXPECT_EQ(r->capacity(), 1);
    r->push(line("x"));
    r->push(line("y"));
    EXPECT_EQ(held(*r), (Lines{"y"}));
  }
}

TEST(Ring, ResizeInPlaceKeepsTheNewest) {
  auto r = newRing(3);
  Ring* same = r.get();
  for (const char* s : {"L1", "L2", "L3", "L4"}) r->push(line(s));
  // Shrinking to 2 keeps the newest two lines. Growing back to 5 adds room but does not bring back
  // L1 or L2.
  r->resize(2);
  EXPECT_EQ(held(*r), (Lines{"L3", "L4"}));
  r->resize(5);
  EXPECT_EQ(r->capacity(), 5);
  EXPECT_EQ(held(*r), (Lines{"L3", "L4"}));
  for (const char* s : {"a", "b", "c"}) r->push(line(s));
  EXPECT_EQ(held(*r), (Lines{"L3", "L4", "a", "b", "c"}));
  r->push(line("d"));
  EXPECT_EQ(held(*r), (Lines{"L4", "a", "b", "c", "d"}));
  r->resize(0);
  EXPECT_EQ(r->capacity(), 1);
  EXPECT_EQ(held(*r), (Lines{"d"}));
  // Each resize works on the same object, so a pointer taken before stays valid.
  EXPECT_EQ(r.get(), same);
  // Resizing to the same capacity changes nothing.
  r->resize(1);
  EXPECT_EQ(held(*r), (Lines{"d"}));
}

TEST(Ring, ResizeOfAWrappedRingKeepsOrder) {
  // head in the middle of the slots: the newest lines must come out oldest first.
  Ring r(4);
  for (int i = 1; i <= 10; ++i) r.push(line("L" + std::to_string(i)));
  // Ten pushes into four slots leave L7 to L10 with the head mid-array. Shrinking to 3 must take
  // the newest three, oldest first.
  r.resize(3);
  EXPECT_EQ(held(r), (Lines{"L8", "L9", "L10"}));
  r.resize(6);
  r.push(line("L11"));
  EXPECT_EQ(held(r), (Lines{"L8", "L9", "L10", "L11"}));
}

TEST(Ring, AHugeCapacityIsNotAllocatedUpFront) {
  // A hand-edited scroll-back setting of a billion lines must not reserve a
  // billion slots; memory follows what is pushed.
  Ring r(1000000000);
  EXPECT_EQ(r.capacity(), 1000000000);
  for (int i = 0; i < 1000; ++i) r.push(line(std::to_string(i)));
  EXPECT_EQ(r.len(), 1000);
  EXPECT_EQ(r.at(999).Raw, "999");
  r.resize(2000000000);
  EXPECT_EQ(r.at(0).Raw, "0");
  r.resize(10);
  EXPECT_EQ(r.at(0).Raw, "990");
}

}  // namespace
}  // namespace trel::ui
