#include "platform/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace brisol::platform {
namespace {

// Every index is worked on exactly once, whether the count is spread over threads or not.
TEST(Parallel, EveryIndexIsWorkedOnOnce) {
  EXPECT_GE(worker_count(), 1u);
  EXPECT_LE(worker_count(), 8u);
  for (const std::size_t count : {0u, 1u, 31u, 64u, 5000u}) {
    std::vector<std::atomic<int>> calls(count);
    for_each_index(count, [&](std::size_t i) { calls[i].fetch_add(1); });
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(calls[i].load(), 1) << count << " " << i;
  }
  // A small count runs in order on the calling thread.
  std::vector<std::size_t> order;
  for_each_index(10, [&](std::size_t i) { order.push_back(i); });
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// Work may keep thread-local scratch from one call to the next; work that spreads work again
// runs it in place rather than waiting on the threads it holds; two threads spreading work at
// once each see every index once.
TEST(Parallel, ThreadLocalScratchNestedAndSideBySideWork) {
  for (int round = 0; round < 40; ++round) {
    std::atomic<std::size_t> total{0};
    for_each_index(256, [&](std::size_t i) {
      thread_local std::string scratch;
      scratch.assign(200 + i, 'x');
      total.fetch_add(scratch.size() - 200);
    });
    EXPECT_EQ(total.load(), 255u * 256u / 2u);
  }
  std::vector<std::atomic<int>> calls(64 * 64);
  for_each_index(
      64,
      [&](std::size_t outer) {
        for_each_index(
            64, [&](std::size_t inner) { calls[outer * 64 + inner].fetch_add(1); }, 1);
      },
      1);
  std::vector<std::atomic<int>> left(5000), right(5000);
  std::thread other([&] { for_each_index(5000, [&](std::size_t i) { left[i].fetch_add(1); }); });
  for_each_index(5000, [&](std::size_t i) { right[i].fetch_add(1); });
  other.join();
  for (const auto* each : {&calls, &left, &right}) {
    for (const auto& c : *each) ASSERT_EQ(c.load(), 1);
  }
}

// Work started ahead runs on the pool while the caller goes on (the caller may spread work of its
// own meanwhile, which then runs in place), every index once, the rest taken at wait(); a count
// too small to spread runs in order at wait(), on the caller; the pool takes later work as before.
TEST(Parallel, WorkStartedAheadRunsBesideTheCallerAndEveryIndexOnce) {
  const std::thread::id caller = std::this_thread::get_id();
  for (const std::size_t count : {0u, 64u, 5000u}) {
    std::vector<std::atomic<int>> calls(count);
    std::atomic<std::size_t> elsewhere{0};
    IndexWorkAhead ahead(count, [&](std::size_t i) {
      calls[i].fetch_add(1);
      if (std::this_thread::get_id() != caller) elsewhere.fetch_add(1);
    });
    if (worker_count() >= 2 && count > 0) {
      // Ahead means before wait(): the pool's threads take items while this thread waits for them.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (elsewhere.load() == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
      }
      EXPECT_GT(elsewhere.load(), 0u) << count;
    }
    std::vector<int> own(100, 0);
    for_each_index(100, [&](std::size_t i) { own[i] += 1; }, 1);
    ahead.wait();
    ahead.wait();
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(calls[i].load(), 1) << count << " " << i;
    EXPECT_EQ(own, std::vector<int>(100, 1));
  }
  std::vector<std::size_t> order;
  {
    IndexWorkAhead small(10, [&](std::size_t i) { order.push_back(i); });
    EXPECT_TRUE(order.empty());
  }
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  std::vector<std::atomic<int>> later(5000);
  for_each_index(5000, [&](std::size_t i) { later[i].fetch_add(1); });
  for (const auto& c : later) ASSERT_EQ(c.load(), 1);
}

// Work that throws on the calling thread leaves that call only once the pool's threads are done
// with the work they took, and the pool takes later work as before.
TEST(Parallel, AThrowOnTheCallingThreadWaitsForTheOthersAndLeavesThePoolWhole) {
  if (worker_count() < 2) GTEST_SKIP() << "one core: no pool thread to wait for";
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> helper_started{false}, caller_threw{false};
  std::atomic<int> in_flight{0};
  const auto work = [&](std::size_t) {
    if (std::this_thread::get_id() == caller) {
      while (!helper_started) std::this_thread::yield();  // a pool thread holds an item
      caller_threw = true;
      throw std::runtime_error("stop");
    }
    in_flight.fetch_add(1);
    helper_started = true;
    while (!caller_threw) std::this_thread::yield();
    for (int i = 0; i < 2000; ++i) std::this_thread::yield();  // work that outlasts the throw
    in_flight.fetch_sub(1);
  };
  EXPECT_THROW(for_each_index(1000, work), std::runtime_error);
  EXPECT_EQ(in_flight.load(), 0);
  std::vector<std::atomic<int>> calls(5000);
  for_each_index(5000, [&](std::size_t i) { calls[i].fetch_add(1); });
  for (const auto& c : calls) ASSERT_EQ(c.load(), 1);
}

}  // namespace
}  // namespace brisol::platform
