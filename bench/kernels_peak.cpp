// The processor's int8 multiply-add peak on one core, measured rather than looked up: chains
// of independent VPDPBUSD (AVX-512 VNNI, 64 multiply-adds each) and VPMADDUBSW + VPMADDWD +
// VPADDD (AVX2, 32 multiply-adds per three instructions), enough of them to hide latency.
#include <benchmark/benchmark.h>

#include <immintrin.h>

#include "engine/platform/cpu_features.h"

namespace {

constexpr int kChains = 12;
constexpr int kSteps = 4096;

#define ZV_CHAINS(X) X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11)

__attribute__((target("avx512f,avx512vnni"), noinline)) int vnni_loop() {
#define ZV_INIT(c) __m512i acc##c = _mm512_set1_epi32(c);
#define ZV_STEP(c) acc##c = _mm512_dpbusd_epi32(acc##c, a, b);
#define ZV_SUM(c) sum = _mm512_add_epi32(sum, acc##c);
  ZV_CHAINS(ZV_INIT)
  const __m512i a = _mm512_set1_epi8(3), b = _mm512_set1_epi8(-2);
  for (int s = 0; s < kSteps; ++s) {
    ZV_CHAINS(ZV_STEP)
  }
  __m512i sum = _mm512_setzero_si512();
  ZV_CHAINS(ZV_SUM)
  return _mm512_reduce_add_epi32(sum);
#undef ZV_INIT
#undef ZV_STEP
#undef ZV_SUM
}

__attribute__((target("avx2"), noinline)) int avx2_loop() {
#define ZV_INIT(c) __m256i acc##c = _mm256_set1_epi32(c);
#define ZV_STEP(c) \
  acc##c = _mm256_add_epi32(acc##c, _mm256_madd_epi16(_mm256_maddubs_epi16(a, b##c), ones));
#define ZV_SUM(c) sum = _mm256_add_epi32(sum, acc##c);
  ZV_CHAINS(ZV_INIT)
  const __m256i a = _mm256_set1_epi8(3), ones = _mm256_set1_epi16(1);
  // Distinct operands so the products are not shared between chains.
  __m256i b0 = _mm256_set1_epi8(-2), b1 = _mm256_set1_epi8(-3), b2 = _mm256_set1_epi8(-4),
          b3 = _mm256_set1_epi8(5), b4 = _mm256_set1_epi8(6), b5 = _mm256_set1_epi8(7),
          b6 = _mm256_set1_epi8(8), b7 = _mm256_set1_epi8(9), b8 = _mm256_set1_epi8(10),
          b9 = _mm256_set1_epi8(11), b10 = _mm256_set1_epi8(12), b11 = _mm256_set1_epi8(13);
  for (int s = 0; s < kSteps; ++s) {
    ZV_CHAINS(ZV_STEP)
    __asm__ volatile("" : "+x"(b0), "+x"(b1), "+x"(b2), "+x"(b3), "+x"(b4), "+x"(b5));
  }
  __m256i sum = _mm256_setzero_si256();
  ZV_CHAINS(ZV_SUM)
  return _mm256_extract_epi32(sum, 0);
#undef ZV_INIT
#undef ZV_STEP
#undef ZV_SUM
}

void peak(benchmark::State& state, int (*loop)(), double macs_per_step) {
  for (auto _ : state) benchmark::DoNotOptimize(loop());
  state.counters["int8_MAC/s"] = benchmark::Counter(
      macs_per_step * kChains * kSteps * state.iterations(), benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
  if (zelvor::cpu_has_feature("avx512vnni")) {
    benchmark::RegisterBenchmark("peak/vpdpbusd_zmm", [](benchmark::State& s) { peak(s, vnni_loop, 64); });
  }
  if (zelvor::cpu_has_feature("avx2")) {
    benchmark::RegisterBenchmark("peak/vpmaddubsw_ymm", [](benchmark::State& s) { peak(s, avx2_loop, 32); });
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
