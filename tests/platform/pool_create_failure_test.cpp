// pool_create returns none, with no thread left running, when a worker cannot be started:
// no memory for its stack, or no thread to be had.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/platform/thread_pool.h"
#include "engine/platform/thread_start.h"

namespace {
// While armed, this many more threads start, then each start fails as pthread_create does
// when the stack cannot be mapped.
std::atomic<bool> armed{false};
std::atomic<int> allowed{0};
}  // namespace

namespace zelvor {

// Stands in for the engine's own start, which this program does not link.
int thread_start(pthread_t* thread, void* (*entry)(void*), void* argument) {
  if (armed && allowed.fetch_sub(1) <= 0) return EAGAIN;
  return pthread_create(thread, nullptr, entry, argument);
}

namespace {

long threads_running() {
  long n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task"); it != std::filesystem::directory_iterator(); ++it) ++n;
  return n;
}

// A joined thread can stay listed for a moment while the kernel reaps it: wait for the count
// to come down to `want`, for at most two seconds.
long threads_running_after_joins(long want) {
  long n = threads_running();
  for (int i = 0; i < 2000 && n > want; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    n = threads_running();
  }
  return n;
}

TEST(PoolCreate, AWorkerThatCannotStartGivesNone) {
  // A pool that starts, first: a runtime may start a thread of its own with a program's first
  // one and keep it (the thread sanitizer does), which the count below must not blame.
  const long at_start = threads_running();
  ThreadPool* pool = pool_create(4);
  EXPECT_NE(pool, nullptr);
  pool_destroy(pool);
  const long before = threads_running_after_joins(at_start);
  // The first worker's start is refused, then the third's, with two already running.
  for (int started : {0, 2}) {
    allowed = started;
    armed = true;
    pool = pool_create(4);
    armed = false;
    EXPECT_EQ(pool, nullptr) << started;
    pool_destroy(pool);
    EXPECT_EQ(threads_running_after_joins(before), before) << started;
  }
}

}  // namespace
}  // namespace zelvor
