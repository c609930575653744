/*
 * Answers whether a named instruction-set extension is usable, which takes support from both the
 * processor and the operating system. On x86-64 one CPUID pass fills a set of flags that calls
 * then look up by name; on aarch64 each call reads the kernel's hardware-capability words. Unknown
 * names, and every name on another architecture, give false.
 */
#include "engine/platform/cpu_features.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#elif defined(__aarch64__)
#include <sys/auxv.h>
#endif

namespace zelvor {

#if defined(__x86_64__)

namespace {

// Faults as an invalid instruction unless the OS has enabled XSAVE, so detect() tests the OSXSAVE
// bit before calling it.
uint64_t read_xcr0() {
  uint32_t lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (uint64_t(hi) << 32) | lo;
}

struct X86Features {
  bool avx2 = false, fma = false, avx512f = false, avx512bw = false, avx512vl = false,
       avx512vnni = false, avxvnni = false;
};

X86Features detect() {
  X86Features f;
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
  const bool osxsave = (c >> 27) & 1;
  const bool has_fma = (c >> 12) & 1;
  if (!osxsave) return f;
  const uint64_t xcr0 = read_xcr0();
  const bool ymm = (xcr0 & 0x6) == 0x6;             // SSE and AVX state saved by the OS
  // XCR0 = 0x7 gives ymm without zmm; 0xE7 gives both.
  const bool zmm = ymm && (xcr0 & 0xE0) == 0xE0;    // opmask and both ZMM halves
  // Leaf 7 must exist before it is read; returning here leaves even fma false.
  if (__get_cpuid_max(0, nullptr) < 7) return f;
  __cpuid_count(7, 0, a, b, c, d);
  // EAX of subleaf 0 is the highest subleaf; it is kept because the next CPUID call overwrites a.
  const unsigned subleaves = a;
  f.fma = ymm && has_fma;
  f.avx2 = ymm && ((b >> 5) & 1);
  f.avx512f = zmm && ((b >> 16) & 1);
  f.avx512bw = zmm && ((b >> 30) & 1);
  f.avx512vl = zmm && ((b >> 31) & 1);
  f.avx512vnni = zmm && ((c >> 11) & 1);
  if (subleaves >= 1) {
    __cpuid_count(7, 1, a, b, c, d);
    f.avxvnni = ymm && ((a >> 4) & 1);
  }
  return f;
}

}  // namespace

bool cpu_has_feature(const char* name) {
  // Initialising a local static is thread-safe, so simultaneous first calls still run detect()
  // once.
  static const X86Features f = detect();
  if (!std::strcmp(name, "avx2")) return f.avx2;
  if (!std::strcmp(name, "fma")) return f.fma;
  if (!std::strcmp(name, "avx512f")) return f.avx512f;
  if (!std::strcmp(name, "avx512bw")) return f.avx512bw;
  if (!std::strcmp(name, "avx512vl")) return f.avx512vl;
  if (!std::strcmp(name, "avx512vnni")) return f.avx512vnni;
  if (!std::strcmp(name, "avxvnni")) return f.avxvnni;
  return false;
}

#elif defined(__aarch64__)

namespace {
// Bits of AT_HWCAP / AT_HWCAP2, fixed by the kernel's ABI.
constexpr unsigned long kHwcapAsimdDp = 1UL << 20;
constexpr unsigned long kHwcapSve = 1UL << 22;
constexpr unsigned long kHwcap2SveI8mm = 1UL << 9;
constexpr unsigned long kHwcap2I8mm = 1UL << 13;
}  // namespace

bool cpu_has_feature(const char* name) {
  const unsigned long hw = getauxval(AT_HWCAP);
  const unsigned long hw2 = getauxval(AT_HWCAP2);
  if (!std::strcmp(name, "asimddp")) return hw & kHwcapAsimdDp;
  if (!std::strcmp(name, "sve")) return hw & kHwcapSve;
  if (!std::strcmp(name, "i8mm")) return hw2 & kHwcap2I8mm;
  if (!std::strcmp(name, "svei8mm")) return hw2 & kHwcap2SveI8mm;
  return false;
}

#else

bool cpu_has_feature(const char*) { return false; }

#endif

}  // namespace zelvor
