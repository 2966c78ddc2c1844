/*
 * Checks the unit formatters at their edges: byte counts step by 1024 from B up to PB and stay in
 * PB beyond it, rates round and show zero for negative or NaN input, and durations keep at most
 * the two largest units, with a dash for zero or less.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "sysinfo/units.hpp"

namespace trel::sysinfo {
namespace {

using namespace std::chrono_literals;

TEST(HumanBytes, Steps) {
  struct Case {
    uint64_t n;
    const char* want;
  };
  const Case cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {uint64_t{3} << 30, "3.0 GB"},
      {uint64_t{1} << 40, "1.0 TB"},
      {uint64_t{1} << 50, "1.0 PB"},
      {UINT64_MAX, "16384.0 PB"},
  };
  for (const Case& c : cases) EXPECT_EQ(HumanBytes(c.n), c.want) << c.n;
  EXPECT_EQ(HumanKB(-5), "0 B");
  EXPECT_EQ(HumanKB(1), "1.0 KB");
  EXPECT_EQ(HumanKB(INT64_MAX), "16384.0 PB");  // saturates instead of wrapping
}

TEST(HumanRate, Steps) {
  struct Case {
    double r;
    const char* want;
  };
  const Case cases[] = {
      {0, "0 B/s"},          {0.4, "0 B/s"},          {-3, "0 B/s"},          {1023.6, "1024 B/s"},
      {1048575, "1024.0 KB/s"}, {1048576, "1.0 MB/s"}, {5e12, "4768371.6 MB/s"}, {NAN, "0 B/s"},
  };
  for (const Case& c : cases) EXPECT_EQ(HumanRate(c.r), c.want) << c.r;
}

TEST(HumanDuration, Steps) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  };
  const Case cases[] = {
      {500ms, "0s"},       {59900ms, "59s"}, {60s, "1m"},         {3600s, "1h 0m"},
      {90061s, "1d 1h"},   {0s, "—"},        {-5s, "—"},          {3599s, "59m"},
  };
  for (const Case& c : cases) EXPECT_EQ(HumanDuration(c.d), c.want) << c.d.count();
}

}  // namespace
}  // namespace trel::sysinfo
