/*
 * Runs jobs and background tasks on pools of different sizes and checks which thread ran what, and
 * how often. Most jobs go through Record::piece, which notes the runs, the thread index and the
 * order, and the test reads the record once pool_run has returned. Thread index 0 is the caller,
 * and a posted task takes the last worker, or waits for pool_wait_posted when the pool has one
 * thread. Other tests change the number of active threads, destroy pools in different states, and
 * count under the engine's mutex.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/platform/thread_pool.h"

namespace zelvor {
namespace {

// Destroys the pool at the end of the scope, also when an ASSERT leaves the test early.
struct PoolDeleter {
  void operator()(ThreadPool* p) const { pool_destroy(p); }
};
using Pool = std::unique_ptr<ThreadPool, PoolDeleter>;

// Records which thread ran each piece.
struct Record {
  // Atomic because a piece handed out twice by mistake could be counted by two threads at once.
  std::vector<std::atomic<int>> runs;
  std::vector<int> thread_of;
  std::mutex lock;
  std::vector<int> order;
  // The counters start at zero and the thread indexes at -1, so a piece that never ran fails the
  // range check.
  explicit Record(int n) : runs(n), thread_of(n, -1) {}
  static void piece(void* a, int i, int thread) {
    auto* r = static_cast<Record*>(a);
    r->runs[i]++;
    r->thread_of[i] = thread;
    // Pieces finish on several threads and push_back may move the storage, so the order needs the
    // lock.
    std::lock_guard<std::mutex> lk(r->lock);
    r->order.push_back(i);
  }
};

// With no worker to take it, a posted task is held until the wait, runs there once and is then
// forgotten.
TEST(ThreadPool, OneThreadRunsEverythingOnTheCallerInOrder) {
  Pool pool(pool_create(1));
  ASSERT_TRUE(pool);
  Record r(50);
  pool_run(pool.get(), Record::piece, &r, 50);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(r.order[i], i);
    EXPECT_EQ(r.thread_of[i], 0);
  }
  int ran = 0;
  pool_post(pool.get(), [](void* a) { ++*static_cast<int*>(a); }, &ran);
  EXPECT_EQ(ran, 0);  // only at the wait
  pool_wait_posted(pool.get());
  EXPECT_EQ(ran, 1);
  pool_wait_posted(pool.get());  // nothing left to run
  EXPECT_EQ(ran, 1);
}

TEST(ThreadPool, SinglePieceRunsOnTheCaller) {
  Pool pool(pool_create(8));
  const std::thread::id me = std::this_thread::get_id();
  std::thread::id ran_on;
  int thread = -1;
  // Capturing locals by reference works because pool_run_each returns after the piece has run.
  auto f = [&](int, int t) {
    ran_on = std::this_thread::get_id();
    thread = t;
  };
  pool_run_each(pool.get(), 1, f);
  EXPECT_EQ(ran_on, me);
  EXPECT_EQ(thread, 0);
}

// Sizes go from 1 to 37 and start again, so jobs both smaller and larger than the pool are tried.
// The pauses make some jobs meet sleeping workers and others meet workers that are still awake.
TEST(ThreadPool, EveryPieceRunsOnceOnManyJobs) {
  for (int threads : {2, 3, 8}) {
    Pool pool(pool_create(threads));
    EXPECT_EQ(pool_threads(pool.get()), threads);
    for (int job = 0; job < 300; ++job) {
      const int n = 1 + job % 37;
      Record r(n);
      pool_run(pool.get(), Record::piece, &r, n);
      for (int i = 0; i < n; ++i) {
        ASSERT_EQ(r.runs[i].load(), 1);
        ASSERT_GE(r.thread_of[i], 0);
        ASSERT_LT(r.thread_of[i], threads);
      }
      if (job % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(30));  // let workers sleep
    }
  }
}

// The requested number is brought into 1..8: 0 and -5 become 1, 1000 becomes 8. The batch follows
// the active count, so 2 threads give 512.
TEST(ThreadPool, SetActiveClampsAndLimitsTheThreads) {
  Pool pool(pool_create(8));
  struct Case {
    int k, active;
  } cases[] = {{0, 1}, {-5, 1}, {1000, 8}, {2, 2}, {8, 8}};
  for (const Case& c : cases) {
    pool_set_active(pool.get(), c.k);
    EXPECT_EQ(pool_active(pool.get()), c.active);
    EXPECT_EQ(pool_batch(pool.get()), 256 * c.active);
  }
  // No pool counts as one thread.
  EXPECT_EQ(pool_batch(nullptr), 256);

  pool_set_active(pool.get(), 2);
  for (int job = 0; job < 100; ++job) {
    Record r(64);
    // Yielding after each piece gives the other workers time to take one, so a worker that should
    // be quiet would be likely to show up.
    pool_run(pool.get(), [](void* a, int i, int t) {
      Record::piece(a, i, t);
      std::this_thread::yield();
    }, &r, 64);
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(r.runs[i].load(), 1);
      ASSERT_LE(r.thread_of[i], 1);  // only the caller and worker 1
    }
  }
  pool_set_active(pool.get(), 8);  // raising wakes the quiet workers for the next job
  Record r(400);
  pool_run(pool.get(), Record::piece, &r, 400);
  for (int i = 0; i < 400; ++i) ASSERT_EQ(r.runs[i].load(), 1);
}

// While the task holds the last worker, pool_run must finish with the threads that remain; with
// two threads that is the caller alone.
TEST(ThreadPool, JobsRunBesideABackgroundTask) {
  for (int threads : {2, 4}) {
    Pool pool(pool_create(threads));
    std::atomic<int> release{0};
    std::atomic<int> task_thread_hits{0};
    // The task spins until release is set, which keeps its worker busy through all 20 jobs.
    pool_post(pool.get(), [](void* a) {
      auto* rel = static_cast<std::atomic<int>*>(a);
      while (!rel->load()) std::this_thread::yield();
    }, &release);
    for (int job = 0; job < 20; ++job) {
      Record r(40);
      pool_run(pool.get(), Record::piece, &r, 40);
      for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(r.runs[i].load(), 1);
        if (r.thread_of[i] == threads - 1) task_thread_hits++;
      }
    }
    EXPECT_EQ(task_thread_hits.load(), 0);  // the last worker is busy with the task
    // Must come before the wait, which would otherwise never return.
    release = 1;
    pool_wait_posted(pool.get());
    // After the task, the last worker takes part again.
    for (int job = 0; job < 5; ++job) {
      Record r(40);
      pool_run(pool.get(), Record::piece, &r, 40);
      for (int i = 0; i < 40; ++i) ASSERT_EQ(r.runs[i].load(), 1);
    }
  }
}

// The id is a plain field, read after the wait has returned and the task is over.
TEST(ThreadPool, PostedTaskRunsOnTheLastWorker) {
  Pool pool(pool_create(3));
  struct Seen {
    std::thread::id id;
    std::atomic<int> done{0};
  } seen;
  pool_post(pool.get(), [](void* a) {
    auto* s = static_cast<Seen*>(a);
    s->id = std::this_thread::get_id();
    s->done = 1;
  }, &seen);
  pool_wait_posted(pool.get());
  EXPECT_EQ(seen.done.load(), 1);
  EXPECT_NE(seen.id, std::this_thread::get_id());
}

// The two pools are destroyed at their closing braces, one with workers fresh from a job and one
// after they have had time to sleep. A worker that missed the signal to end would hang the test.
TEST(ThreadPool, DestroyEndsSpinningAndSleepingWorkers) {
  {
    Pool pool(pool_create(6));
    Record r(10);
    pool_run(pool.get(), Record::piece, &r, 10);  // workers now spin
  }
  {
    Pool pool(pool_create(6));
    pool_set_active(pool.get(), 2);  // 2..5 sleep on their own condition
    Record r(10);
    pool_run(pool.get(), Record::piece, &r, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // 1 falls asleep too
  }
  pool_destroy(nullptr);
  SUCCEED();  // reaching here means every join returned
}

TEST(ThreadPool, CreateClampsTheCount) {
  Pool one(pool_create(0));
  ASSERT_TRUE(one);
  EXPECT_EQ(pool_threads(one.get()), 1);
  EXPECT_EQ(pool_active(one.get()), 1);
}

// The counter is a plain int, so without the lock increments could be lost and the total fall
// short of 4 * 10000.
TEST(EngineMutex, GuardsACounter) {
  EngineMutex* m = engine_mutex_create();
  ASSERT_NE(m, nullptr);
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        engine_mutex_lock(m);
        ++counter;
        engine_mutex_unlock(m);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
  engine_mutex_free(m);
  engine_mutex_free(nullptr);
}

}  // namespace
}  // namespace zelvor
