#pragma once
// A fixed set of worker threads that run short jobs split into numbered pieces, plus one
// background task on the last worker. The calling thread is thread 0 and always works.

#include <cstdint>

namespace zelvor {

struct ThreadPool;

// Called once per piece with the piece index (0..n-1) and the thread index (0 = caller).
using PieceFunction = void (*)(void* argument, int piece, int thread);
using TaskFunction = void (*)(void* argument);

// Clamps n to 1..65535 and starts n - 1 workers; null when memory or a thread is missing.
ThreadPool* pool_create(int n);
// Stops and joins every worker; pool may be null.
void pool_destroy(ThreadPool* pool);

int pool_threads(const ThreadPool* pool);
int pool_active(const ThreadPool* pool);
// k is clamped to 1..threads (k <= 0 gives 1).
void pool_set_active(ThreadPool* pool, int k);

// Runs pieces 0..n-1 and returns when every one is done. A null pool runs them in order here.
// One thread at a time drives a pool; piece functions must not call back into it.
void pool_run(ThreadPool* pool, PieceFunction function, void* argument, int n);

// Starts a background task on the last worker (a one-thread pool runs it at the wait).
// Wait for one task before posting the next.
void pool_post(ThreadPool* pool, TaskFunction function, void* argument);
void pool_wait_posted(ThreadPool* pool);

// The voice detector's batch size: 256 x max(active, 1), or 256 without a pool.
int pool_batch(const ThreadPool* pool);

// pool_run over any callable taking (piece, thread).
template <class F>
void pool_run_each(ThreadPool* pool, int n, const F& f) {
  pool_run(
      pool, [](void* a, int piece, int thread) { (*static_cast<const F*>(a))(piece, thread); },
      const_cast<void*>(static_cast<const void*>(&f)), n);
}

// A separately allocated mutex for the engine's long-audio scheduler.
struct EngineMutex;
EngineMutex* engine_mutex_create();  // null when it cannot be made
void engine_mutex_lock(EngineMutex* m);
void engine_mutex_unlock(EngineMutex* m);
void engine_mutex_free(EngineMutex* m);  // m may be null

}  // namespace zelvor
