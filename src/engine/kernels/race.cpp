/*
 * Times each candidate's matmul_q8 against the last candidate, the default, on several threads at
 * once and picks a winner. race_backends fills the shared activations and hands race_thread to
 * run_on_fast_cores; each thread owns its weights and output, and a spin barrier lines the threads
 * up before each timed stretch. Each thread stores one median ratio per challenger, and the
 * medians of those across threads decide. Every thread must make the same sequence of barrier
 * waits, or the others spin forever.
 */
#include "engine/kernels/race.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

#include "engine/platform/clock.h"
#include "engine/platform/cpu_topology.h"

namespace zelvor {

namespace {

constexpr int kMostThreads = 16;
constexpr int kMostCandidates = 8;
constexpr int kRows = 128;     // activation rows
constexpr int kOutputs = 64;   // weight rows
constexpr int kCols = 1024;
constexpr int kBlock = 32;
constexpr int kTrials = 5;
constexpr double kShortestRun = 50e-6;

struct Lcg {
  uint32_t s;
  int8_t next() {
    s = s * 1664525u + 1013904223u;
    // The top byte less 127 runs from -127 to 128; 128 does not fit int8_t and becomes -127, so
    // -128 is never produced.
    const int v = int(s >> 24) - 127;
    return int8_t(v == 128 ? -127 : v);
  }
};

struct Race {
  const KernelBackend* const* candidates = nullptr;
  int count = 0;
  int8_t* act = nullptr;
  float* act_scales = nullptr;
  std::atomic<int> arrived{0};
  std::atomic<int> generation{0};
  std::atomic<int> failed{0};
  // Stays 0 if the race never ran or a thread could not allocate, which race_backends takes as no
  // result.
  int threads = 0;      // written by thread 0 once the race is under way
  int repetitions = 1;
  // Indexed by thread, then candidate: time relative to the default, so 0.9 means a tenth less
  // time.
  double results[kMostThreads][kMostCandidates] = {};
};

// Spin barrier: no yield and no sleep, so every thread leaves it at once.
struct Barrier {
  Race* race;
  int n;
  int local = 0;
  void wait() {
    // With n = 3 the third arrival gets 2 back from fetch_add and opens the barrier. It clears
    // arrived before publishing the new generation, so a released thread that reaches the next
    // wait at once counts from zero.
    if (race->arrived.fetch_add(1, std::memory_order_acq_rel) + 1 == n) {
      race->arrived.store(0, std::memory_order_relaxed);
      race->generation.store(local + 1, std::memory_order_release);
    } else {
      while (race->generation.load(std::memory_order_acquire) == local) {
      }
    }
    ++local;
  }
};

int race_thread(void* argument, int index, int count) {
  Race* race = static_cast<Race*>(argument);
  Barrier barrier{race, count};
  int8_t* w = new (std::nothrow) int8_t[kOutputs * kCols];
  float* w_scales = new (std::nothrow) float[kOutputs];
  float* out = new (std::nothrow) float[kRows * kOutputs];
  if (!w || !w_scales || !out) {
    race->failed.store(1, std::memory_order_relaxed);
  } else {
    Lcg g{uint32_t(index) + uint32_t(-1640531527)};
    for (int i = 0; i < kOutputs * kCols; ++i) w[i] = g.next();
    const float scale = 1.0f / 64.0f;
    for (int i = 0; i < kOutputs; ++i) w_scales[i] = scale;
  }
  // Waiting before reading failed lets each thread see a failure in any other, so all leave
  // together and none is left spinning at a later barrier.
  barrier.wait();
  if (race->failed.load(std::memory_order_relaxed)) {
    delete[] w;
    delete[] w_scales;
    delete[] out;
    return 0;
  }
  Q8Rows act{race->act, race->act_scales, kCols, kBlock, kRows};
  const KernelBackend* const* cand = race->candidates;
  const int last = race->count - 1;
  auto call = [&](const KernelBackend* b) {
    b->entries.matmul_q8(out, kOutputs, w, w_scales, nullptr, kOutputs, act, false);
  };
  // One untimed call per candidate keeps first-use costs, such as cold caches, out of the
  // measurements below.
  for (int c = 0; c <= last; ++c) {
    barrier.wait();
    call(cand[c]);
  }
  barrier.wait();
  double t0 = now_seconds();
  call(cand[last]);
  const double t = now_seconds() - t0;
  if (index == 0) {
    // Repeats short calls until a run lasts about kShortestRun: a 20 us call gives int(2.5) + 1 =
    // 3 repetitions. A zero clock reading gives 1.
    race->repetitions = t > 0 && t < kShortestRun ? int(kShortestRun / t) + 1 : 1;
    race->threads = count;
  }
  // Thread 0 alone writes repetitions; this barrier makes the value visible to the others before
  // they read it.
  barrier.wait();
  const int reps = race->repetitions;
  auto timed = [&](const KernelBackend* b) {
    barrier.wait();
    const double start = now_seconds();
    for (int r = 0; r < reps; ++r) call(b);
    return now_seconds() - start;
  };
  for (int x = 0; x < last && x < kMostCandidates - 1; ++x) {
    double ratios[kTrials];
    for (int trial = 0; trial < kTrials; ++trial) {
      // Running default, challenger, challenger, default cancels a steady drift in speed: times of
      // 10, 11, 12 and 13 give 23 / 23 = 1.
      const double a = timed(cand[last]);
      const double b = timed(cand[x]);
      const double c = timed(cand[x]);
      const double d = timed(cand[last]);
      ratios[trial] = (b + c) / (a + d);
    }
    race->results[index][x] = median_of(ratios, kTrials);
  }
  delete[] w;
  delete[] w_scales;
  delete[] out;
  return 0;
}

}  // namespace

// Needs n of at least 1. The values 3, 1, 2, 10 sort to 1, 2, 3, 10 and give 2.5.
double median_of(double* v, int n) {
  std::sort(v, v + n);
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int pick_by_medians(const double* medians, int count) {
  int best = -1;
  for (int x = 0; x < count - 1; ++x) {
    if (medians[x] < 1.0 && (best < 0 || medians[x] < medians[best])) best = x;
  }
  // Medians of 0.98 and 0.95 with count 3 choose index 1; 0.98 and 0.99 miss the margin and give
  // the default, index 2.
  return best >= 0 && medians[best] < 0.97 ? best : count - 1;
}

int race_backends(const KernelBackend* const* candidates, int count) {
  if (count > kMostCandidates) count = kMostCandidates;
  // With nothing to compare, one candidate yields index 0 and an empty list yields -1.
  if (count < 2) return count - 1;
  Race* race = new (std::nothrow) Race;
  if (!race) return count - 1;
  race->candidates = candidates;
  race->count = count;
  race->act = new (std::nothrow) int8_t[kRows * kCols];
  race->act_scales = new (std::nothrow) float[kRows * (kCols / kBlock)];
  if (race->act && race->act_scales) {
    Lcg g{2135587861u};
    for (int i = 0; i < kRows * kCols; ++i) race->act[i] = g.next();
    float scale;
    const uint32_t bits = 0x3C010204;  // the float nearest 1/127
    std::memcpy(&scale, &bits, sizeof scale);
    for (int i = 0; i < kRows * (kCols / kBlock); ++i) race->act_scales[i] = scale;
    run_on_fast_cores(race_thread, race);
  }
  delete[] race->act;
  delete[] race->act_scales;
  int pick = count - 1;
  const int threads = race->threads;
  if (threads > 0) {
    double medians[kMostCandidates];
    for (int x = 0; x < count - 1; ++x) {
      double per_thread[kMostThreads];
      for (int i = 0; i < threads; ++i) per_thread[i] = race->results[i][x];
      medians[x] = median_of(per_thread, threads);
    }
    pick = pick_by_medians(medians, count);
  }
  delete race;
  return pick;
}

}  // namespace zelvor
