#pragma once
// The calling thread's processor time and the core's clock, for figures per cycle.
#include <cstdint>
#include <ctime>

namespace zelvor::bench {

inline double thread_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Cycles per second of the core this thread runs on, from a chain of dependent integer adds
// (one cycle each on every x86-64 core); 0 elsewhere. Measure it next to the work it scales,
// since the clock follows the load of the whole machine.
inline double clock_hz() {
#if defined(__x86_64__)
  const long passes = 200000;
  uint64_t x = 0;
  const double t0 = thread_seconds();
  for (long i = 0; i < passes; ++i) {
#define ZV_ADD10 "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t" \
                 "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
    asm volatile(ZV_ADD10 ZV_ADD10 ZV_ADD10 ZV_ADD10 ZV_ADD10 ZV_ADD10 ZV_ADD10 ZV_ADD10
                     ZV_ADD10 ZV_ADD10
                 : "+r"(x));
#undef ZV_ADD10
  }
  return 100.0 * double(passes) / (thread_seconds() - t0);
#else
  return 0;
#endif
}

}  // namespace zelvor::bench
