// Spreading independent pieces of work over the machine's cores.
#pragma once

#include <cstddef>
#include <functional>

namespace brisol::platform {

// The threads a run spreads work over: the machine's cores, at most eight, at least one.
std::size_t worker_count();

// Calls `work(i)` once for every i in [0, count), on up to worker_count() threads (this one
// among them), and returns when all calls have returned. Fewer than `min_per_thread` items per
// thread are not worth a thread: a small count runs here, in order. Each call must touch only
// what belongs to its own item.
void for_each_index(std::size_t count, const std::function<void(std::size_t)>& work,
                    std::size_t min_per_thread = 32);

}  // namespace brisol::platform
