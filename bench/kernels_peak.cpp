// The int8 and float multiply-add peak of one core, measured rather than looked up: each
// instruction sequence that a matrix product needs runs as inline assembly (so the compiler can
// neither hoist nor drop any of it) on 8 independent accumulator chains, and the clock is
// measured alongside with a chain of dependent integer adds (one cycle each on every x86 core).
// It prints multiply-adds per cycle and per second for every sequence, which backend's
// matmul_q8 needs which, and matmul_q8 itself on operands that stay in L1, so that a kernel's
// figure can be read as a share of the peak of the exact sequence it runs.
//
//   bench_kernels_peak [trials]     (pin it to one core: taskset -c 14 bench_kernels_peak)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/kernels/backend.h"
#include "engine/kernels/choice.h"
#include "engine/platform/cpu_features.h"
#include "cpu_clock.h"
#include "q8_problem.h"

namespace zelvor {
namespace {

using bench::clock_hz;
using bench::thread_seconds;

#if defined(__x86_64__)

constexpr long kLoops = 2000000;  // 10 to 30 ms of work per trial for each sequence

// ymm0-7 accumulate; ymm8 = activations, ymm9 = weights, ymm10 = |weights|, ymm11 = ones,
// ymm12-15 temporaries (or four more chains). Each pass adds the sequence once to every chain.
#define ZV_CHAINS8(X) X(0, 12) X(1, 13) X(2, 14) X(3, 15) X(4, 12) X(5, 13) X(6, 14) X(7, 15)
#define ZV_SETUP                                                              \
  "vpcmpeqb %%ymm8, %%ymm8, %%ymm8\n\t" /* -1 bytes */                        \
  "vpabsb %%ymm8, %%ymm10\n\t"          /* 1 bytes */                         \
  "vpsubb %%ymm8, %%ymm10, %%ymm9\n\t"  /* 2 bytes */                         \
  "vpsrlw $15, %%ymm8, %%ymm11\n\t"     /* 1 words */                         \
  "vpxor %%xmm0, %%xmm0, %%xmm0\n\t" "vpxor %%xmm1, %%xmm1, %%xmm1\n\t"       \
  "vpxor %%xmm2, %%xmm2, %%xmm2\n\t" "vpxor %%xmm3, %%xmm3, %%xmm3\n\t"       \
  "vpxor %%xmm4, %%xmm4, %%xmm4\n\t" "vpxor %%xmm5, %%xmm5, %%xmm5\n\t"       \
  "vpxor %%xmm6, %%xmm6, %%xmm6\n\t" "vpxor %%xmm7, %%xmm7, %%xmm7\n\t"       \
  "vpxor %%xmm12, %%xmm12, %%xmm12\n\t" "vpxor %%xmm13, %%xmm13, %%xmm13\n\t"   \
  "vpxor %%xmm14, %%xmm14, %%xmm14\n\t" "vpxor %%xmm15, %%xmm15, %%xmm15\n\t"
#define ZV_CLOBBERS                                                                         \
  "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", \
      "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "cc"
#define ZV_LOOP(setup, body)                                                      \
  long n = loops;                                                                 \
  asm volatile(ZV_SETUP setup ".p2align 6\n\t1:\n\t" body "dec %[n]\n\tjnz 1b\n\t" : [n] "+r"(n) \
               : : ZV_CLOBBERS)

// The AVX2 build's step: |w| x (a with the sign of w), pairs widened against ones.
#define ZV_SIGNED(c, t)                               \
  "vpsignb %%ymm9, %%ymm8, %%ymm" #t "\n\t"           \
  "vpmaddubsw %%ymm" #t ", %%ymm10, %%ymm" #t "\n\t"  \
  "vpmaddwd %%ymm11, %%ymm" #t ", %%ymm" #t "\n\t"    \
  "vpaddd %%ymm" #t ", %%ymm" #c ", %%ymm" #c "\n\t"
__attribute__((target("avx2"))) void signed_loop(long loops) { ZV_LOOP("", ZV_CHAINS8(ZV_SIGNED)); }

// Unsigned by signed bytes as they come, as products that need not be exact for -128 run it.
#define ZV_UNSIGNED(c, t)                             \
  "vpmaddubsw %%ymm9, %%ymm10, %%ymm" #t "\n\t"       \
  "vpmaddwd %%ymm11, %%ymm" #t ", %%ymm" #t "\n\t"    \
  "vpaddd %%ymm" #t ", %%ymm" #c ", %%ymm" #c "\n\t"
__attribute__((target("avx2"))) void unsigned_loop(long loops) {
  ZV_LOOP("", ZV_CHAINS8(ZV_UNSIGNED));
}

// Sequences of one instruction of several cycles' latency run on 12 chains.
#define ZV_CHAINS12(X) ZV_CHAINS8(X) X(12, 0) X(13, 0) X(14, 0) X(15, 0)
// Ordinary floats, no NaN or subnormal: ymm8 = 1.9999999, ymm9 = 9.5e-38.
#define ZV_FMA(c, t) "vfmadd231ps %%ymm9, %%ymm8, %%ymm" #c "\n\t"
__attribute__((target("avx2,fma"))) void fma_loop(long loops) {
  ZV_LOOP("vpsrld $2, %%ymm8, %%ymm8\n\t", ZV_CHAINS12(ZV_FMA) ZV_CHAINS12(ZV_FMA));
}

// The same on 512 bits (the upper lanes of zmm8 and zmm9 are zero after the 256-bit setup).
#define ZV_FMA512(c, t) "vfmadd231ps %%zmm9, %%zmm8, %%zmm" #c "\n\t"
__attribute__((target("avx512f"))) void fma512_loop(long loops) {
  ZV_LOOP("vpsrld $2, %%ymm8, %%ymm8\n\t", ZV_CHAINS12(ZV_FMA512) ZV_CHAINS12(ZV_FMA512));
}

#define ZV_DPBUSD(c, t) "vpdpbusd %%zmm9, %%zmm10, %%zmm" #c "\n\t"
__attribute__((target("avx512f,avx512vnni"))) void dpbusd_loop(long loops) {
  ZV_LOOP("", ZV_CHAINS12(ZV_DPBUSD) ZV_CHAINS12(ZV_DPBUSD));
}

// The avx512-vnni matmul_q8's whole block of 32 columns for its 6-row, 32-output tile, from L1:
// 8 steps of two weight loads, six activation words broadcast and flipped by 128 (VPXORD with
// a broadcast memory operand) and 12 VPDPBUSD; then the 12 int32 sums converted and added into
// their float sums with the row's scale, and restarted from their group's correction. zmm0-5
// and zmm6-11 hold the int32 sums of rows 0-5 against groups 0 and 1, zmm12-17 and zmm18-23
// the float sums. The operands are zeros, so the float sums stay zero.
alignas(64) const int8_t kZeros[1024] = {};
#define ZV_Q8_ROW(i0, i1, at)                               \
  "vpxord " #at "(%[p])%{1to16%}, %%zmm31, %%zmm26\n\t"    \
  "vpdpbusd %%zmm24, %%zmm26, %%zmm" #i0 "\n\t"            \
  "vpdpbusd %%zmm25, %%zmm26, %%zmm" #i1 "\n\t"
#define ZV_Q8_STEP(t)                                                                \
  "vmovdqu64 " #t "(%[p]), %%zmm24\n\t"                                             \
  "vmovdqu64 " #t "+512(%[p]), %%zmm25\n\t"                                         \
  ZV_Q8_ROW(0, 6, 4) ZV_Q8_ROW(1, 7, 8) ZV_Q8_ROW(2, 8, 12) ZV_Q8_ROW(3, 9, 16)     \
  ZV_Q8_ROW(4, 10, 20) ZV_Q8_ROW(5, 11, 24)
#define ZV_Q8_END(i0, i1, f0, f1, at)                        \
  "vbroadcastss " #at "(%[p]), %%zmm27\n\t"                \
  "vcvtdq2ps %%zmm" #i0 ", %%zmm" #i0 "\n\t"               \
  "vcvtdq2ps %%zmm" #i1 ", %%zmm" #i1 "\n\t"               \
  "vfmadd231ps %%zmm27, %%zmm" #i0 ", %%zmm" #f0 "\n\t"    \
  "vfmadd231ps %%zmm27, %%zmm" #i1 ", %%zmm" #f1 "\n\t"    \
  "vmovdqa64 %%zmm28, %%zmm" #i0 "\n\t"                    \
  "vmovdqa64 %%zmm29, %%zmm" #i1 "\n\t"
__attribute__((target("avx512f,avx512vnni"))) void vnni_block_loop(long loops) {
  long n = loops;
  asm volatile(
      "vpternlogd $0xff, %%zmm31, %%zmm31, %%zmm31\n\t"
      "vpxord %%zmm28, %%zmm28, %%zmm28\n\t"
      ".p2align 6\n\t1:\n\t"
      ZV_Q8_STEP(0) ZV_Q8_STEP(64) ZV_Q8_STEP(128) ZV_Q8_STEP(192)
      ZV_Q8_STEP(256) ZV_Q8_STEP(320) ZV_Q8_STEP(384) ZV_Q8_STEP(448)
      "vmovdqa64 64(%[p]), %%zmm28\n\t"
      "vmovdqa64 128(%[p]), %%zmm29\n\t"
      ZV_Q8_END(0, 6, 12, 18, 0) ZV_Q8_END(1, 7, 13, 19, 4) ZV_Q8_END(2, 8, 14, 20, 8)
      ZV_Q8_END(3, 9, 15, 21, 12) ZV_Q8_END(4, 10, 16, 22, 16) ZV_Q8_END(5, 11, 17, 23, 20)
      "dec %[n]\n\tjnz 1b\n\t"
      : [n] "+r"(n)
      : [p] "r"(kZeros)
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
        "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "xmm16", "xmm17", "xmm18",
        "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24", "xmm25", "xmm26", "xmm27",
        "xmm28", "xmm29", "xmm31", "memory", "cc");
}

// The VEX form on 256 bits, for cores with AVX-VNNI but no AVX-512.
#define ZV_DPBUSD256(c, t) "%{vex%} vpdpbusd %%ymm9, %%ymm10, %%ymm" #c "\n\t"
__attribute__((target("avxvnni"))) void dpbusd256_loop(long loops) {
  ZV_LOOP("", ZV_CHAINS12(ZV_DPBUSD256) ZV_CHAINS12(ZV_DPBUSD256));
}

// The avx-vnni matmul_q8's block of 32 columns for its 6-row tile against one 16-row group:
// 8 steps of two weight loads, six activation words broadcast and flipped by 128 and 12
// VPDPBUSD; then each row's two int32 sums converted, added into its float sums in memory with
// the row's scale, and restarted from the group's correction. ymm0-11 hold the int32 sums,
// ymm12-13 the weights, ymm14 the broadcast, ymm15 the flip.
//
// Both 256-bit blocks end alike: the row's scale broadcast from at(p), its two int32 sums
// converted and added into its 16 float sums at f + 16 x at floats (at = 4 x row: the rows'
// float sums lie apart, as in the kernels, so no row waits on another's store).
alignas(32) float g_float_sums[6 * 16];
#define ZV_FLOAT_SUMS(i0, i1, at)                               \
  "vbroadcastss " #at "(%[p]), %%ymm12\n\t"                   \
  "vcvtdq2ps %%ymm" #i0 ", %%ymm" #i0 "\n\t"                  \
  "vcvtdq2ps %%ymm" #i1 ", %%ymm" #i1 "\n\t"                  \
  "vfmadd213ps " #at "*16(%[f]), %%ymm12, %%ymm" #i0 "\n\t"   \
  "vfmadd213ps " #at "*16+32(%[f]), %%ymm12, %%ymm" #i1 "\n\t" \
  "vmovaps %%ymm" #i0 ", " #at "*16(%[f])\n\t"                \
  "vmovaps %%ymm" #i1 ", " #at "*16+32(%[f])\n\t"
#define ZV_V_ROW(i0, i1, at)                                \
  "vpbroadcastd " #at "(%[p]), %%ymm14\n\t"                 \
  "vpxor %%ymm15, %%ymm14, %%ymm14\n\t"                      \
  "%{vex%} vpdpbusd %%ymm12, %%ymm14, %%ymm" #i0 "\n\t"        \
  "%{vex%} vpdpbusd %%ymm13, %%ymm14, %%ymm" #i1 "\n\t"
#define ZV_V_STEP(t)                                                              \
  "vmovdqu " #t "(%[p]), %%ymm12\n\t"                                            \
  "vmovdqu " #t "+32(%[p]), %%ymm13\n\t"                                         \
  ZV_V_ROW(0, 1, 4) ZV_V_ROW(2, 3, 8) ZV_V_ROW(4, 5, 12) ZV_V_ROW(6, 7, 16)       \
  ZV_V_ROW(8, 9, 20) ZV_V_ROW(10, 11, 24)
#define ZV_V_END(i0, i1, at)                                    \
  ZV_FLOAT_SUMS(i0, i1, at)                                     \
  "vmovdqa 64(%[p]), %%ymm" #i0 "\n\t"                        \
  "vmovdqa 96(%[p]), %%ymm" #i1 "\n\t"
__attribute__((target("avx2,fma,avxvnni"))) void vnni256_block_loop(long loops) {
  long n = loops;
  asm volatile(
      "vpcmpeqb %%ymm15, %%ymm15, %%ymm15\n\t"
      ".p2align 6\n\t1:\n\t"
      ZV_V_STEP(0) ZV_V_STEP(64) ZV_V_STEP(128) ZV_V_STEP(192)
      ZV_V_STEP(256) ZV_V_STEP(320) ZV_V_STEP(384) ZV_V_STEP(448)
      ZV_V_END(0, 1, 0) ZV_V_END(2, 3, 4) ZV_V_END(4, 5, 8) ZV_V_END(6, 7, 12)
      ZV_V_END(8, 9, 16) ZV_V_END(10, 11, 20)
      "dec %[n]\n\tjnz 1b\n\t"
      : [n] "+r"(n)
      : [p] "r"(kZeros), [f] "r"(g_float_sums)
      : ZV_CLOBBERS, "memory");
}

// The avx2 matmul_q8's whole block of 32 columns for its 4-row, 16-output tile, from L1: 8
// steps of two |w| loads and four activation words broadcast, each flipped by w from memory
// (VPSIGNB) against both halves, multiplied and widened; the block's first step starts the
// sums. Then the block's float step (ZV_FLOAT_SUMS) for each row. ymm0-7 hold the int32 sums,
// ymm8-9 |w|, ymm12 the broadcast, ymm14 the ones.
#define ZV_A_PRODUCTS(at, t)                          \
  "vpbroadcastd " #at "(%[p]), %%ymm12\n\t"           \
  "vpsignb " #t "(%[p]), %%ymm12, %%ymm13\n\t"        \
  "vpsignb " #t "+32(%[p]), %%ymm12, %%ymm12\n\t"     \
  "vpmaddubsw %%ymm13, %%ymm8, %%ymm13\n\t"           \
  "vpmaddubsw %%ymm12, %%ymm9, %%ymm12\n\t"
#define ZV_A_ROW(lo, hi, at, t)                       \
  ZV_A_PRODUCTS(at, t)                                \
  "vpmaddwd %%ymm14, %%ymm13, %%ymm13\n\t"            \
  "vpmaddwd %%ymm14, %%ymm12, %%ymm12\n\t"            \
  "vpaddd %%ymm13, %%ymm" #lo ", %%ymm" #lo "\n\t"    \
  "vpaddd %%ymm12, %%ymm" #hi ", %%ymm" #hi "\n\t"
#define ZV_A_FIRST(lo, hi, at, t)                     \
  ZV_A_PRODUCTS(at, t)                                \
  "vpmaddwd %%ymm14, %%ymm13, %%ymm" #lo "\n\t"       \
  "vpmaddwd %%ymm14, %%ymm12, %%ymm" #hi "\n\t"
#define ZV_A_STEP(t, ROW)                                                         \
  "vmovdqu " #t "+512(%[p]), %%ymm8\n\t"                                          \
  "vmovdqu " #t "+544(%[p]), %%ymm9\n\t"                                          \
  ROW(0, 1, 4, t) ROW(2, 3, 8, t) ROW(4, 5, 12, t) ROW(6, 7, 16, t)
__attribute__((target("avx2,fma"))) void avx2_block_loop(long loops) {
  long n = loops;
  asm volatile(
      "vpcmpeqb %%ymm14, %%ymm14, %%ymm14\n\t"
      "vpsrlw $15, %%ymm14, %%ymm14\n\t"
      ".p2align 6\n\t1:\n\t"
      ZV_A_STEP(0, ZV_A_FIRST) ZV_A_STEP(64, ZV_A_ROW) ZV_A_STEP(128, ZV_A_ROW)
      ZV_A_STEP(192, ZV_A_ROW) ZV_A_STEP(256, ZV_A_ROW) ZV_A_STEP(320, ZV_A_ROW)
      ZV_A_STEP(384, ZV_A_ROW) ZV_A_STEP(448, ZV_A_ROW)
      ZV_FLOAT_SUMS(0, 1, 0) ZV_FLOAT_SUMS(2, 3, 4) ZV_FLOAT_SUMS(4, 5, 8) ZV_FLOAT_SUMS(6, 7, 12)
      "dec %[n]\n\tjnz 1b\n\t"
      : [n] "+r"(n)
      : [p] "r"(kZeros), [f] "r"(g_float_sums)
      : ZV_CLOBBERS, "memory");
}

struct Sequence {
  const char* name;
  const char* feature;  // needed CPU feature
  double macs_per_pass;
  void (*loop)(long);
  const char* used_by;
};

const Sequence kSequences[] = {
    {"vpsignb+vpmaddubsw+vpmaddwd+vpaddd ymm", "avx2", 8 * 32.0, signed_loop,
     "avx2 matmul_q8 (exact for any int8 weight)"},
    {"vpsignb..vpaddd ymm, cvt+fma per 32", "avx2", 64 * 32.0,
     avx2_block_loop, "avx2 matmul_q8 (4x16 tile, exact sequence)"},
    {"vpmaddubsw+vpmaddwd+vpaddd ymm", "avx2", 8 * 32.0, unsigned_loop,
     "u8 x s8 products (saturating pairs; none of ours)"},
    {"vpdpbusd zmm", "avx512vnni", 24 * 64.0, dpbusd_loop,
     "the bare product of avx512-vnni matmul_q8"},
    {"vpxord+vpdpbusd zmm, cvt+fma per 32", "avx512vnni", 96 * 64.0, vnni_block_loop,
     "avx512-vnni matmul_q8 (6x32 tile, exact sequence)"},
    {"vpdpbusd ymm (VEX)", "avxvnni", 24 * 32.0, dpbusd256_loop,
     "the bare product of avx-vnni matmul_q8"},
    {"vpxor+vpdpbusd ymm, cvt+fma per 32", "avxvnni", 96 * 32.0, vnni256_block_loop,
     "avx-vnni matmul_q8 (6x16 tile, exact sequence)"},
    {"vfmadd231ps ymm", "fma", 24 * 8.0, fma_loop, "avx2 matmul_f32, fp32 products"},
    {"vfmadd231ps zmm", "avx512f", 24 * 16.0, fma512_loop, "avx512-vnni matmul_f32"},
};

struct Figure {
  double macs_per_cycle, macs_per_second;
};

// Best and median of the trials, each timed with the clock measured right before it. Each
// trial runs its work once untimed first: the wide vector units take a while to wake up.
template <class Run>
void trials(int count, Run run, Figure& best, Figure& median) {
  std::vector<Figure> f;
  for (int t = 0; t < count; ++t) {
    run();
    const double hz = clock_hz();
    const double t0 = thread_seconds();
    const double macs = run();
    const double s = thread_seconds() - t0;
    f.push_back({macs / s / hz, macs / s});
  }
  std::sort(f.begin(), f.end(),
            [](const Figure& a, const Figure& b) { return a.macs_per_cycle < b.macs_per_cycle; });
  best = f.back();
  median = f[f.size() / 2];
}

void print(const char* name, const Figure& best, const Figure& median, const char* used_by) {
  std::printf("%-42s %8.2f %8.2f %9.1f   %s\n", name, best.macs_per_cycle,
              median.macs_per_cycle, best.macs_per_second * 1e-9, used_by);
}

// matmul_q8 of one backend on operands that stay in L1: 16 rows of 512 columns, 16 outputs.
double in_l1(const KernelBackend* b) {
  static bench::Q8Problem p(16, 512, 16);
  const int calls = 8000;
  for (int c = 0; c < calls; ++c) {
    b->entries.matmul_q8(p.out.data(), p.n, p.w.data(), p.ws.data(), nullptr, p.n, p.act(), false);
  }
  return double(calls) * p.macs();
}

int run(int count) {
  Figure best, median;
  trials(count, [] { return 0.0; }, best, median);  // settles the clock
  std::printf("clock %.2f GHz (dependent adds, measured before each trial)\n\n", clock_hz() * 1e-9);
  std::printf("%-42s %8s %8s %9s   %s\n", "sequence", "MAC/cyc", "median",
              "GMAC/s", "needed by");
  for (const Sequence& s : kSequences) {
    if (!cpu_has_feature(s.feature)) {
      std::printf("%-42s %8s %8s %9s   %s (no %s here)\n", s.name, "-", "-", "-", s.used_by,
                  s.feature);
      continue;
    }
    trials(count, [&] { s.loop(kLoops); return s.macs_per_pass * double(kLoops); }, best,
           median);
    print(s.name, best, median, s.used_by);
  }
  std::printf("\n");
  const BackendTable t = kernel_backends();
  for (int i = 0; i < t.count; ++i) {
    const KernelBackend* b = t.backends[i];
    if (cpu_lacks(b->features) || b == &kRefBackend) continue;
    trials(count, [&] { return in_l1(b); }, best, median);
    const std::string name = std::string("matmul_q8 ") + b->name + " 16x512x16 in L1";
    print(name.c_str(), best, median, b->description);
  }
  return 0;
}

#else

int run(int) {
  std::printf("no instruction sequences are measured on this processor architecture\n");
  return 0;
}

#endif

}  // namespace
}  // namespace zelvor

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  return zelvor::run(count);
}
