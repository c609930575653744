/*
 * Runs numbered pieces of a job on a fixed set of threads, the caller being thread 0, and can hand
 * one background task to the last worker. pool_run publishes the job fields through job_word,
 * works alongside the workers and returns once the counted ones have finished. Idle active workers
 * spin briefly and then sleep, while workers beyond the active count sleep on a condition of their
 * own. State that can end a sleep changes under the lock, so no wake-up is lost.
 */
#include "engine/platform/thread_pool.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>

#include <pthread.h>
#include <sched.h>

#include "engine/platform/thread_start.h"
#include "engine/platform/throttle.h"

namespace zelvor {

namespace {
// job_word holds a generation in its upper bits and the job's thread count in the low 16. With
// 0x30004 before, a job for 2 threads stores 0x40002, so the word changes even when the count does
// not.
constexpr uint64_t kGenerationStep = 0x10000;
constexpr uint64_t kThreadsMask = 0xFFFF;
constexpr int kSpinIterations = 20000;
}  // namespace

struct WorkerStart {
  ThreadPool* pool;
  int index;
};

struct ThreadPool {
  int threads = 1;
  std::unique_ptr<pthread_t[]> workers;  // entry 0 unused: thread 0 is the caller
  std::unique_ptr<WorkerStart[]> starts;
  int started = 0;                       // workers 1..started-1 are running
  std::mutex lock;
  std::condition_variable wake;
  // Kept apart from wake so that posting a job does not rouse workers that cannot join it.
  std::condition_variable wake_inactive;
  std::atomic<uint64_t> job_word{0};
  std::atomic<int32_t> next_piece{0};
  std::atomic<int32_t> busy_workers{0};
  std::atomic<int32_t> active{1};
  std::atomic<int32_t> shutdown{0};
  int pieces = 0;
  PieceFunction job_function = nullptr;
  void* job_argument = nullptr;
  TaskFunction task_function = nullptr;
  void* task_argument = nullptr;
  std::atomic<int32_t> task_pending{0};
};

namespace {

void take_pieces(ThreadPool* p, int thread) {
  const int n = p->pieces;
  // Relaxed order is enough to give each index out once; the job fields became visible through
  // job_word. With 3 pieces and 2 threads, the draws 3 and 4 end the loops.
  for (int i = p->next_piece.fetch_add(1, std::memory_order_relaxed); i < n;
       i = p->next_piece.fetch_add(1, std::memory_order_relaxed)) {
    p->job_function(p->job_argument, i, thread);
  }
}

// Only the last worker takes tasks, even when it is outside the active count.
bool holds_task(ThreadPool* p, int w) {
  return w == p->threads - 1 && p->task_pending.load(std::memory_order_acquire) != 0;
}

void wait_for_work(ThreadPool* p, int w, uint64_t seen) {
  if (p->job_word.load(std::memory_order_acquire) != seen) return;
  if (w < p->active.load(std::memory_order_relaxed)) {
    for (int i = 0; i < kSpinIterations; ++i) {
      if (holds_task(p, w)) return;
      sched_yield();
      if (p->job_word.load(std::memory_order_acquire) != seen) return;
    }
  }
  std::unique_lock<std::mutex> lk(p->lock);
  for (;;) {
    if (p->shutdown.load(std::memory_order_relaxed) || holds_task(p, w)) return;
    if (w >= p->active.load(std::memory_order_relaxed)) {
      p->wake_inactive.wait(lk);
    } else if (p->job_word.load(std::memory_order_acquire) != seen) {
      return;
    } else {
      p->wake.wait(lk);
    }
  }
}

void* worker_main(void* start) {
  ThreadPool* p = static_cast<WorkerStart*>(start)->pool;
  const int w = static_cast<WorkerStart*>(start)->index;
  throttle_off();  // for the pool's whole life
  // Equals job_word's initial value, so a worker that starts late still notices a job already
  // posted.
  uint64_t seen = 0;
  for (;;) {
    wait_for_work(p, w, seen);
    // Tested before the task, so a task not yet begun when the pool is destroyed is dropped.
    if (p->shutdown.load(std::memory_order_acquire)) return nullptr;
    if (holds_task(p, w)) {
      p->task_function(p->task_argument);
      // A job posted while the task ran was sized without this worker.
      seen = p->job_word.load(std::memory_order_acquire);
      // Cleared after `seen` is read: once pool_run finds the flag 0 it may count this worker
      // again, and that job's word must look new.
      p->task_pending.store(0, std::memory_order_release);
      continue;
    }
    const uint64_t g = p->job_word.load(std::memory_order_acquire);
    if (uint64_t(w) < (g & kThreadsMask)) {
      take_pieces(p, w);
      // The release pairs with the acquire load in pool_run, making the pieces' results visible to
      // the caller.
      p->busy_workers.fetch_sub(1, std::memory_order_release);
    }
    seen = g;
  }
}

}  // namespace

ThreadPool* pool_create(int n) {
  if (n < 1) n = 1;
  // The largest count that fits the low 16 bits of job_word.
  if (n > 65535) n = 65535;
  ThreadPool* p = new (std::nothrow) ThreadPool;
  if (!p) return nullptr;
  p->threads = n;
  p->active.store(n, std::memory_order_relaxed);
  p->workers.reset(new (std::nothrow) pthread_t[n]);
  p->starts.reset(new (std::nothrow) WorkerStart[n]);
  // Lets pool_destroy clean up at any point from here, as it joins only workers 1 to started - 1.
  p->started = 1;
  if (!p->workers || !p->starts) {
    pool_destroy(p);
    return nullptr;
  }
  for (int i = 1; i < n; ++i) {
    p->starts[i] = {p, i};
    if (thread_start(&p->workers[i], worker_main, &p->starts[i]) != 0) {  // no thread to be had
      pool_destroy(p);
      return nullptr;
    }
    p->started = i + 1;
  }
  return p;
}

void pool_destroy(ThreadPool* pool) {
  if (!pool) return;
  {
    std::lock_guard<std::mutex> lk(pool->lock);
    pool->shutdown.store(1, std::memory_order_release);
    // Changing the generation also gets spinning workers out of their loop, which does not look at
    // shutdown.
    pool->job_word.fetch_add(kGenerationStep, std::memory_order_release);
    pool->wake.notify_all();
    pool->wake_inactive.notify_all();
  }
  for (int i = 1; i < pool->started; ++i) pthread_join(pool->workers[i], nullptr);
  delete pool;
}

int pool_threads(const ThreadPool* pool) { return pool ? pool->threads : 1; }

int pool_active(const ThreadPool* pool) {
  return pool ? pool->active.load(std::memory_order_relaxed) : 1;
}

void pool_set_active(ThreadPool* pool, int k) {
  if (!pool) return;
  if (k < 1) k = 1;
  if (k > pool->threads) k = pool->threads;
  std::lock_guard<std::mutex> lk(pool->lock);
  const int old = pool->active.exchange(k, std::memory_order_relaxed);
  if (k > old) pool->wake_inactive.notify_all();
}

void pool_run(ThreadPool* pool, PieceFunction function, void* argument, int n) {
  int k = pool ? pool->active.load(std::memory_order_relaxed) : 1;
  // With 4 threads active and a task pending, the job gets 3: the caller and workers 1 and 2. With
  // fewer active, the last worker is left out already.
  if (pool && k == pool->threads && pool->task_pending.load(std::memory_order_acquire)) k -= 1;
  if (k <= 1 || n < 2) {
    for (int i = 0; i < n; ++i) function(argument, i, 0);
    return;
  }
  pool->job_function = function;
  pool->job_argument = argument;
  pool->pieces = n;
  pool->next_piece.store(0, std::memory_order_relaxed);
  // Must be set before job_word is published, since a worker may finish and decrement it at once.
  pool->busy_workers.store(k - 1, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lk(pool->lock);
    const uint64_t old = pool->job_word.load(std::memory_order_relaxed);
    pool->job_word.store(((old & ~kThreadsMask) + kGenerationStep) | uint64_t(k),
                         std::memory_order_release);
    pool->wake.notify_all();
  }
  take_pieces(pool, 0);
  while (pool->busy_workers.load(std::memory_order_acquire) > 0) sched_yield();
}

// There is one task slot, so wait for the earlier task before posting another. A pool of one
// thread only stores the task, and pool_wait_posted runs it.
void pool_post(ThreadPool* pool, TaskFunction function, void* argument) {
  pool->task_function = function;
  pool->task_argument = argument;
  if (pool->threads == 1) return;
  std::lock_guard<std::mutex> lk(pool->lock);
  pool->task_pending.store(1, std::memory_order_release);
  pool->wake.notify_all();
  pool->wake_inactive.notify_all();
}

void pool_wait_posted(ThreadPool* pool) {
  if (pool->threads == 1) {
    TaskFunction f = pool->task_function;
    void* a = pool->task_argument;
    // Emptied before the call, so a second wait does not run the task again.
    pool->task_function = nullptr;
    pool->task_argument = nullptr;
    if (f) f(a);
    return;
  }
  while (pool->task_pending.load(std::memory_order_acquire)) sched_yield();
}

int pool_batch(const ThreadPool* pool) {
  if (!pool) return 256;
  const int a = pool_active(pool);
  // 256 per active thread: 4 active give 1024.
  return 256 * (a > 1 ? a : 1);
}

struct EngineMutex {
  std::mutex m;
};

// Gives null when memory runs out; lock and unlock need a non-null handle, while free accepts
// null.
EngineMutex* engine_mutex_create() { return new (std::nothrow) EngineMutex; }
void engine_mutex_lock(EngineMutex* m) { m->m.lock(); }
void engine_mutex_unlock(EngineMutex* m) { m->m.unlock(); }
void engine_mutex_free(EngineMutex* m) { delete m; }

}  // namespace zelvor
