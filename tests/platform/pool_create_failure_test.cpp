// pool_create returns none, with no thread left running, when a worker cannot be started for
// want of memory as much as for want of a thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <thread>

#include "engine/platform/thread_pool.h"

namespace {
// While armed, the throwing operator new gives this many more blocks, then throws.
std::atomic<bool> armed{false};
std::atomic<int> allowed{0};
}  // namespace

// The replacements pair malloc with free themselves; the compiler's pairing check cannot see
// that through them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  if (armed && allowed.fetch_sub(1) <= 0) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace zelvor {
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

TEST(PoolCreate, NoMemoryToStartAWorkerGivesNone) {
  const long before = threads_running();
  // The first worker's start is refused, then the third's, with two already running.
  for (int started : {0, 2}) {
    allowed = started;
    armed = true;
    ThreadPool* pool = nullptr;
    bool threw = false;
    try {
      pool = pool_create(4);
    } catch (...) {
      threw = true;
    }
    armed = false;
    EXPECT_FALSE(threw) << started;
    EXPECT_EQ(pool, nullptr) << started;
    pool_destroy(pool);
    EXPECT_EQ(threads_running_after_joins(before), before) << started;
  }
}

}  // namespace
}  // namespace zelvor
