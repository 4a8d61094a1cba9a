#include "platform/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace brisol::platform
