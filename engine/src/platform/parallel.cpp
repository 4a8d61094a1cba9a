#include "platform/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace brisol::platform {

namespace {

// True on the pool's own threads: work they run that spreads work again runs it in place.
thread_local bool on_pool_thread = false;

// Helper threads that live as long as the process. Work may keep thread-local scratch (parsers,
// buffers); a thread that ends runs the destructors of those, and the MinGW runtime can run them
// after it has already let go of their storage, which corrupts the heap. A thread of the pool
// never ends: it waits for the next piece of work, and the process's exit takes it down.
class WorkerPool {
 public:
  static WorkerPool& shared() {
    static WorkerPool* const pool = new WorkerPool;  // never destroyed: its threads outlive main
    return *pool;
  }

  // Runs `drain` on up to `helpers` pool threads and on this one, and returns once every pool
  // thread that took it has returned. False when the pool is busy with another caller's work.
  bool run(std::size_t helpers, const std::function<void()>& drain) {
    if (!start(helpers, drain)) return false;
    finish(drain);
    return true;
  }

  // The first half of run(): `drain` handed to up to `helpers` pool threads, and the pool held
  // for it until finish(drain) on this thread. False (nothing started) when the pool is busy.
  bool start(std::size_t helpers, const std::function<void()>& drain) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (taken_) return false;
    taken_ = true;
    while (started_ < helpers) {
      try {
        std::thread(&WorkerPool::serve, this).detach();
        ++started_;
      } catch (const std::system_error&) {
        break;  // no thread to be had: the ones running (this one at least) take the rest
      }
    }
    job_ = &drain;
    seats_ = std::min(helpers, started_);
    wake_.notify_all();
    return true;
  }

  // This thread drains too, then waits for the pool's threads that took the work.
  void finish(const std::function<void()>& drain) {
    try {
      drain();
    } catch (...) {
      close_job();  // the pool's threads must be done with `drain` before it goes away
      throw;
    }
    close_job();
  }

 private:
  // Takes the work away from threads yet to wake, waits for those that took it and lets the
  // next caller in.
  void close_job() {
    std::unique_lock<std::mutex> lock(mutex_);
    job_ = nullptr;
    seats_ = 0;
    done_.wait(lock, [&] { return busy_ == 0; });
    taken_ = false;
  }

  void serve() {
    on_pool_thread = true;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return job_ != nullptr && seats_ > 0; });
      const std::function<void()>* job = job_;
      --seats_;
      ++busy_;
      lock.unlock();
      (*job)();
      lock.lock();
      if (--busy_ == 0) done_.notify_all();
    }
  }

  std::mutex mutex_;
  bool taken_ = false;  // one caller's work at a time (a flag, not a mutex: a caller that
                        // started work ahead may spread other work before it waits)
  std::condition_variable wake_, done_;
  const std::function<void()>* job_ = nullptr;
  std::size_t seats_ = 0, busy_ = 0, started_ = 0;
};

}  // namespace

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
  const auto in_order = [&] {
    for (std::size_t i = 0; i < count; ++i) work(i);
  };
  if (threads <= 1 || on_pool_thread) return in_order();
  // Items are handed out one at a time: their costs differ widely (a note of a line, a note of
  // a page).
  std::atomic<std::size_t> next{0};
  const std::function<void()> drain = [&] {
    for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      work(i);
    }
  };
  // Another thread's work holds the pool: this work runs here, spread over nothing.
  if (!WorkerPool::shared().run(threads - 1, drain)) drain();
}

struct IndexWorkAhead::State {
  std::size_t count = 0;
  std::function<void(std::size_t)> work;
  std::atomic<std::size_t> next{0};
  std::function<void()> drain;
  bool started = false;  // on the pool, which then waits for finish()
  bool waited = false;
};

IndexWorkAhead::IndexWorkAhead(std::size_t count, std::function<void(std::size_t)> work,
                               std::size_t min_per_thread)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.count = count;
  s.work = std::move(work);
  s.drain = [&s] {
    for (std::size_t i = s.next.fetch_add(1, std::memory_order_relaxed); i < s.count;
         i = s.next.fetch_add(1, std::memory_order_relaxed)) {
      s.work(i);
    }
  };
  // The caller goes on with its own work: every thread of the pool may take a share.
  const std::size_t threads =
      std::min(worker_count(), count / std::max<std::size_t>(min_per_thread, 1));
  if (threads < 1 || worker_count() < 2 || on_pool_thread) return;
  s.started = WorkerPool::shared().start(std::min(threads, worker_count() - 1), s.drain);
}

IndexWorkAhead::~IndexWorkAhead() {
  try {
    wait();
  } catch (...) {
    // A throwing call was the caller's to see through wait(); the pool is let go all the same.
  }
}

void IndexWorkAhead::wait() {
  State& s = *state_;
  if (s.waited) return;
  s.waited = true;
  if (s.started) {
    WorkerPool::shared().finish(s.drain);
  } else {
    s.drain();
  }
}

}  // namespace brisol::platform
