// Spreading independent pieces of work over the machine's cores.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace brisol::platform {

// The threads a run spreads work over: the machine's cores, at most eight, at least one.
std::size_t worker_count();

// Calls `work(i)` once for every i in [0, count), on up to worker_count() threads (this one
// among them), and returns when all calls have returned. Fewer than `min_per_thread` items per
// thread are not worth a thread: a small count runs here, in order. Each call must touch only
// what belongs to its own item.
void for_each_index(std::size_t count, const std::function<void(std::size_t)>& work,
                    std::size_t min_per_thread = 32);

// for_each_index started on the pool's threads while this thread goes on with other work: the
// calls run side by side with whatever the caller does meanwhile, so they must share nothing with
// it unguarded. wait() (or the end of the object) has this thread take the items no thread has
// taken yet and returns once every call has returned. Where the pool is busy with another
// caller's work, or the count is too small to spread, nothing runs ahead: wait() makes every
// call here, in order.
class IndexWorkAhead {
 public:
  IndexWorkAhead(std::size_t count, std::function<void(std::size_t)> work,
                 std::size_t min_per_thread = 32);
  ~IndexWorkAhead();
  IndexWorkAhead(const IndexWorkAhead&) = delete;
  IndexWorkAhead& operator=(const IndexWorkAhead&) = delete;

  void wait();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace brisol::platform
