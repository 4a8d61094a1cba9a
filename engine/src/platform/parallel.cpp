#include "platform/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace brisol::platform {

std::size_t worker_count() {
  static const std::size_t count = [] {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores, 1, 8);
  }();
  return count;
}

void for_each_index(std::size_t count, const std::function<void(std::size_t)>& work,
                    std::size_t min_per_thread) {
  const std::size_t threads =
      std::min(worker_count(), count / std::max<std::size_t>(min_per_thread, 1));
  if (threads <= 1) {
    for (std::size_t i = 0; i < count; ++i) work(i);
    return;
  }
  // Items are handed out one at a time: their costs differ widely (a note of a line, a note of
  // a page).
  std::atomic<std::size_t> next{0};
  auto drain = [&] {
    for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      work(i);
    }
  };
  std::vector<std::jthread> helpers;
  helpers.reserve(threads - 1);
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(drain);
    } catch (const std::system_error&) {
      break;  // no thread to be had: the ones running (this one at least) take the rest
    }
  }
  drain();
}

}  // namespace brisol::platform
