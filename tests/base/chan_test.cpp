#include "base/chan.hpp"

#include <sys/eventfd.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.hpp"

namespace trel::base {
namespace {

TEST(ChanWake, EveryPutAndTheCloseWake) {
  Chan<int> c(2);
  int wakes = 0;
  c.SetWake([&] { ++wakes; });
  EXPECT_EQ(wakes, 0);  // nothing waiting yet
  EXPECT_TRUE(c.TrySend(1));
  EXPECT_TRUE(c.Send(2));
  EXPECT_FALSE(c.TrySend(3));  // full: nothing put in, no wake
  EXPECT_EQ(wakes, 2);
  EXPECT_TRUE(c.SendDropOldest(4));
  EXPECT_TRUE(c.SendDropOldest(5));
  EXPECT_EQ(wakes, 4);
  EXPECT_EQ(c.Dropped(), 2u);
  EXPECT_EQ(c.TryRecv(), 4);
  EXPECT_EQ(wakes, 4);  // taking never wakes
  c.Close();
  EXPECT_EQ(wakes, 5);
  EXPECT_FALSE(c.TrySend(6));
  EXPECT_EQ(wakes, 5);
}

// A burst put in at once drops and carries as one put per item would, wakes
// once, and is taken in order in pieces of at most the asked size.
TEST(ChanBurst, SendAllDropsOldestAndTryRecvSomeTakesInOrder) {
  struct Item {
    int v;
    int lost = 0;
  };
  Chan<Item> c(3);
  int wakes = 0;
  c.SetWake([&] { ++wakes; });
  std::vector<Item> burst = {{1}, {2}, {3}, {4}, {5}};
  const auto carry = [](const Item& gone, Item& next) { next.lost += gone.lost + 1; };
  EXPECT_TRUE(c.SendAllDropOldest(burst, carry));
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(c.Dropped(), 2u);
  std::vector<Item> none;
  EXPECT_TRUE(c.SendAllDropOldest(none, carry));
  EXPECT_EQ(wakes, 1);  // nothing put in, no wake

  std::vector<Item> got;
  EXPECT_EQ(c.TryRecvSome(got, 2), 2u);
  EXPECT_EQ(c.TryRecvSome(got, 5), 1u);
  EXPECT_EQ(c.TryRecvSome(got, 5), 0u);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].v, 3);
  EXPECT_EQ(got[0].lost, 2);  // 1 and 2 went, counted on the oldest left
  EXPECT_EQ(got[1].v, 4);
  EXPECT_EQ(got[2].v, 5);

  c.Close();
  std::vector<Item> late = {{6}};
  EXPECT_FALSE(c.SendAllDropOldest(late, carry));
  EXPECT_EQ(c.TryRecvSome(got, 5), 0u);
}

// Items keep their order however the slots are reused, grow or change hands
// whole, dropping the oldest at the capacity.
TEST(ChanBurst, OrderSurvivesReuseGrowthAndWholeHandOvers) {
  Chan<std::string> c(20);
  int next = 0, expect = 0;
  auto put = [&](int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(c.SendDropOldest(std::string(40, 'a') + std::to_string(next++)));
  };
  auto take = [&](size_t n) {
    std::vector<std::string> got;
    ASSERT_EQ(c.TryRecvSome(got, n), n);
    for (const auto& s : got) EXPECT_EQ(s, std::string(40, 'a') + std::to_string(expect++));
  };
  put(6);
  take(4);
  put(10);  // wraps the first slots, then grows with the oldest mid-ring
  take(3);
  put(15);  // wraps again and reaches the capacity: the oldest 4 go
  EXPECT_EQ(c.Dropped(), 4u);
  EXPECT_EQ(c.Size(), 20u);
  expect += 4;
  take(20);
  EXPECT_EQ(c.Size(), 0u);
  put(1);
  EXPECT_EQ(c.TryRecv(), std::string(40, 'a') + std::to_string(expect++));

  // A burst into the empty queue is taken over whole; what follows it is
  // put after it.
  const auto none = [](const std::string&, std::string&) {};
  std::vector<std::string> burst;
  for (int i = 0; i < 3; ++i) burst.push_back(std::string(40, 'a') + std::to_string(next++));
  ASSERT_TRUE(c.SendAllDropOldest(burst, none));
  burst.clear();
  for (int i = 0; i < 2; ++i) burst.push_back(std::string(40, 'a') + std::to_string(next++));
  ASSERT_TRUE(c.SendAllDropOldest(burst, none));
  EXPECT_EQ(c.Size(), 5u);
  take(5);
  put(2);
  take(1);
  take(1);
  EXPECT_EQ(c.Size(), 0u);
}

// A patient burst into a full queue waits for a receiver that keeps
// taking: every item arrives, in order, and none is dropped.
TEST(ChanBurst, APatientBurstLosesNothingToAReceiverThatKeepsUp) {
  using namespace std::chrono_literals;
  Chan<int> c(8);
  std::vector<int> got;
  std::jthread receiver([&] {
    while (auto v = c.Recv()) got.push_back(*v);
  });
  const auto none = [](const int&, int&) {};
  int next = 0;
  for (int round = 0; round < 20; ++round) {
    std::vector<int> burst;
    for (int i = 0; i < 50; ++i) burst.push_back(next++);
    ASSERT_TRUE(c.SendAllDropOldest(burst, std::chrono::nanoseconds(1h), none));
  }
  c.Close();
  receiver.join();
  EXPECT_EQ(c.Dropped(), 0u);
  ASSERT_EQ(got.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(got[static_cast<size_t>(i)], i);
}

// A receiver that takes nothing costs a patient sender one wait: the burst
// that waited in vain drops the oldest, and so do the ones after it at once,
// until the receiver takes something; then a full queue is waited for again.
TEST(ChanBurst, AStalledReceiverCostsTheSenderOneWait) {
  using namespace std::chrono_literals;
  Chan<int> c(4);
  const auto none = [](const int&, int&) {};
  auto burst = [](int from, int n) {
    std::vector<int> b;
    for (int i = 0; i < n; ++i) b.push_back(from + i);
    return b;
  };
  std::vector<int> b = burst(0, 10);
  ASSERT_TRUE(c.SendAllDropOldest(b, std::chrono::nanoseconds(20ms), none));
  EXPECT_EQ(c.Dropped(), 6u);
  // Stalled: an hour's patience is not waited for.
  auto late = std::async(std::launch::async, [&] {
    std::vector<int> more = burst(10, 3);
    return c.SendAllDropOldest(more, std::chrono::nanoseconds(1h), none);
  });
  ASSERT_EQ(late.wait_for(60s), std::future_status::ready) << "a stalled receiver was waited for";
  EXPECT_TRUE(late.get());
  EXPECT_EQ(c.Dropped(), 9u);
  EXPECT_EQ(c.TryRecv(), 9);
  // Taking ends the stall: the next full burst waits for the receiver.
  std::vector<int> got;
  std::jthread receiver([&] {
    while (auto v = c.Recv()) got.push_back(*v);
  });
  b = burst(13, 20);
  ASSERT_TRUE(c.SendAllDropOldest(b, std::chrono::nanoseconds(1h), none));
  c.Close();
  receiver.join();
  EXPECT_EQ(c.Dropped(), 9u);
  ASSERT_EQ(got.size(), 23u);
  EXPECT_EQ(got.front(), 10);
  EXPECT_EQ(got.back(), 32);
}

TEST(ChanWake, HookSetLateFiresForWhatIsAlreadyThere) {
  Chan<int> c(4);
  ASSERT_TRUE(c.TrySend(1));
  int wakes = 0;
  c.SetWake([&] { ++wakes; });
  EXPECT_EQ(wakes, 1);
  c.SetWake({});
  EXPECT_TRUE(c.TrySend(2));
  EXPECT_EQ(wakes, 1);
}

// A receiver the hook wakes finds the queue free: it can take at once.
TEST(ChanWake, TheHookRunsWithTheQueueUnlocked) {
  Chan<int> c(4);
  std::optional<int> seen;
  c.SetWake([&] { seen = c.TryRecv(); });
  EXPECT_TRUE(c.TrySend(7));
  EXPECT_EQ(seen, 7);
}

// An event loop waiting on an eventfd is woken by lines sent from another
// thread, without a thread parked on the queue.
TEST(ChanWake, WakesAPollingLoopThroughAnEventfd) {
  UniqueFd efd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  ASSERT_TRUE(efd.valid());
  Chan<int> c(1024);
  c.SetWake([fd = efd.get()] {
    const uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  });
  std::jthread sender([&] {
    for (int i = 0; i < 2000; ++i) c.SendDropOldest(i);
    c.Close();
  });
  int last = -1;
  size_t got = 0;
  while (!c.Drained()) {
    pollfd p{efd.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    uint64_t n = 0;
    (void)!::read(efd.get(), &n, sizeof n);
    while (auto v = c.TryRecv()) {
      EXPECT_GT(*v, last);
      last = *v;
      ++got;
    }
  }
  EXPECT_EQ(last, 1999);
  EXPECT_EQ(got + c.Dropped(), 2000u);
}

}  // namespace
}  // namespace trel::base
