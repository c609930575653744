// The int8 product of the AVX2 build.
//
// VPMADDUBSW multiplies unsigned by signed bytes and saturates pairs to 16 bits. Weights may
// hold -128, activations never do, so the unsigned side is |w| (at most 128) and the signed side
// a x sign(w) (within -127..127): a pair is at most 2 x 128 x 127 = 32512 and never saturates.
// VPMADDWD against ones widens the pairs to 32 bits. So 32 multiply-adds cost VPSIGNB,
// VPMADDUBSW, VPMADDWD and VPADDD. The two multiplies share one pipe on Zen 2; Zen 3/4 and
// recent Intel cores have two, where VPSIGNB and VPABSB may take the same ports. Hence
// everything else is kept off the vector ports: |w| is taken once per chunk of rows into the
// thread's scratch, one weight load serves four activation rows and one broadcast sixteen
// weight rows, and a block of 32 columns is one unrolled run with no index arithmetic. The
// data is read in order (weights group by group, activation rows along their columns), which
// the hardware prefetchers follow; software prefetches measured no better on Zen 2.
#if defined(__x86_64__)

#include <immintrin.h>

#include "engine/kernels/ref.h"
#include "engine/kernels/x86_backends.h"

namespace zelvor::avx2 {

namespace {

// Activation bytes of a chunk: with |w| and w of one group (2 x 16 x K) it stays in L2 (512 KB
// on Zen 2/3) while every weight group passes over it, and |w| is taken once per 32 rows or
// more even at K = 4096.
constexpr uint32_t kChunkBudget = 131072;

alignas(32) thread_local int8_t t_abs_group[16 * kQ8MaxCols];
alignas(32) const int16_t kOnes[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

void abs_group(int8_t* dst, const int8_t* group, uint32_t cols) {
  for (size_t o = 0; o < size_t(16) * cols; o += 32) {
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(group + o));
    _mm256_store_si256(reinterpret_cast<__m256i*>(dst + o), _mm256_abs_epi8(w));
  }
}

// One step: columns q..q+3 (tile `t` of the group, 64 bytes) against the four rows. |w| sits
// in ymm8-9 for the four rows; w is read by VPSIGNB itself, its load folded into the sign
// instruction. With that, the block's first step starting the sums and the old float sums read
// by the fused multiply-add, the tile issues 11 % fewer instructions, which measured 1-5 %
// faster on Zen 3, where the vector side is the limit.
#define ZV_STEP(q, t, ROW)                         \
  "vmovdqu " #t "(%[w],%[delta]), %%ymm8\n\t"      \
  "vmovdqu " #t "+32(%[w],%[delta]), %%ymm9\n\t"   \
  ROW(#q "(%[a0])", 0, 1, t)                       \
  ROW(#q "(%[a0],%[cols])", 2, 3, t)               \
  ROW(#q "(%[a2])", 4, 5, t)                       \
  ROW(#q "(%[a2],%[cols])", 6, 7, t)
#define ZV_PRODUCTS(at, t)                         \
  "vpbroadcastd " at ", %%ymm12\n\t"               \
  "vpsignb " #t "(%[w]), %%ymm12, %%ymm13\n\t"     \
  "vpsignb " #t "+32(%[w]), %%ymm12, %%ymm12\n\t"  \
  "vpmaddubsw %%ymm13, %%ymm8, %%ymm13\n\t"        \
  "vpmaddubsw %%ymm12, %%ymm9, %%ymm12\n\t"
#define ZV_ROW(at, lo, hi, t)                      \
  ZV_PRODUCTS(at, t)                               \
  "vpmaddwd %%ymm14, %%ymm13, %%ymm13\n\t"         \
  "vpmaddwd %%ymm14, %%ymm12, %%ymm12\n\t"         \
  "vpaddd %%ymm13, %%ymm" #lo ", %%ymm" #lo "\n\t" \
  "vpaddd %%ymm12, %%ymm" #hi ", %%ymm" #hi "\n\t"
// A block's first step starts its sums instead of adding to zeroed ones.
#define ZV_ROW_FIRST(at, lo, hi, t)                \
  ZV_PRODUCTS(at, t)                               \
  "vpmaddwd %%ymm14, %%ymm13, %%ymm" #lo "\n\t"    \
  "vpmaddwd %%ymm14, %%ymm12, %%ymm" #hi "\n\t"
#define ZV_RUN(FIRST)                                                          \
  ZV_STEP(0, 0, FIRST) ZV_STEP(4, 64, ZV_ROW) ZV_STEP(8, 128, ZV_ROW)          \
  ZV_STEP(12, 192, ZV_ROW) ZV_STEP(16, 256, ZV_ROW) ZV_STEP(20, 320, ZV_ROW)   \
  ZV_STEP(24, 384, ZV_ROW) ZV_STEP(28, 448, ZV_ROW)                            \
  "add $512, %[w]\n\t"                                                         \
  "add $32, %[a0]\n\t"                                                         \
  "add $32, %[a2]\n\t"
// The block's sums into the float sums: f = float(d) x scale + f, one rounding; the old f is
// the fused multiply-add's memory operand.
#define ZV_BLOCK_END(scale, lo, hi, at)                    \
  "vbroadcastss " scale ", %%ymm12\n\t"                    \
  "vcvtdq2ps %%ymm" #lo ", %%ymm" #lo "\n\t"               \
  "vcvtdq2ps %%ymm" #hi ", %%ymm" #hi "\n\t"               \
  "vfmadd213ps " #at "(%[f]), %%ymm12, %%ymm" #lo "\n\t"   \
  "vfmadd213ps " #at "+32(%[f]), %%ymm12, %%ymm" #hi "\n\t" \
  "vmovups %%ymm" #lo ", " #at "(%[f])\n\t"                \
  "vmovups %%ymm" #hi ", " #at "+32(%[f])\n\t"

// Four activation rows (a0, a0 + cols, a0 + 2 cols, a0 + 3 cols) against one 16-row group,
// for blocks of a multiple of 32 columns. ymm0-7 hold the int32 sums of row r, weight rows
// 8g..8g+7 in ymm(2r + g); the float sums live in f (8 vectors in the same order, zeroed
// here) and take each block's fused multiply-add with its scale. |w| is read at
// wabs = w + delta. (Starting the sums from the bits of 1.5 x 2^23 and subtracting it as a
// float, instead of VCVTDQ2PS, was measured no faster on Zen 2.)
void tile4(float* f, const int8_t* w, const int8_t* wabs, const int8_t* a0, size_t cols,
           const float* s0, size_t blocks, uint64_t n_blocks, uint64_t runs_per_block) {
  const int8_t* a2 = a0 + 2 * cols;
  const float* s2 = s0 + 2 * blocks;
  const size_t scale_stride = blocks * sizeof(float);
  const ptrdiff_t delta = wabs - w;
  uint64_t runs;
  asm volatile(
      "vmovdqu %[ones], %%ymm14\n\t"
      "vxorps %%xmm13, %%xmm13, %%xmm13\n\t"
      "vmovups %%ymm13, (%[f])\n\t"
      "vmovups %%ymm13, 32(%[f])\n\t"
      "vmovups %%ymm13, 64(%[f])\n\t"
      "vmovups %%ymm13, 96(%[f])\n\t"
      "vmovups %%ymm13, 128(%[f])\n\t"
      "vmovups %%ymm13, 160(%[f])\n\t"
      "vmovups %%ymm13, 192(%[f])\n\t"
      "vmovups %%ymm13, 224(%[f])\n\t"
      "1:\n\t"
      ZV_RUN(ZV_ROW_FIRST)
      "mov %[runs_per_block], %[runs]\n\t"
      "dec %[runs]\n\t"
      "jz 3f\n\t"
      "2:\n\t"
      ZV_RUN(ZV_ROW)
      "dec %[runs]\n\t"
      "jnz 2b\n\t"
      "3:\n\t"
      ZV_BLOCK_END("(%[s0])", 0, 1, 0)
      ZV_BLOCK_END("(%[s0],%[scale_stride])", 2, 3, 64)
      ZV_BLOCK_END("(%[s2])", 4, 5, 128)
      ZV_BLOCK_END("(%[s2],%[scale_stride])", 6, 7, 192)
      "add $4, %[s0]\n\t"
      "add $4, %[s2]\n\t"
      "dec %[n_blocks]\n\t"
      "jnz 1b\n\t"
      : [w] "+r"(w), [a0] "+r"(a0), [a2] "+r"(a2), [s0] "+r"(s0), [s2] "+r"(s2),
        [n_blocks] "+r"(n_blocks), [runs] "=&r"(runs)
      : [delta] "r"(delta), [cols] "r"(cols), [scale_stride] "r"(scale_stride),
        [runs_per_block] "rm"(runs_per_block), [f] "r"(f), [ones] "m"(kOnes)
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
        "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "memory", "cc");
}

#undef ZV_STEP
#undef ZV_PRODUCTS
#undef ZV_ROW
#undef ZV_ROW_FIRST
#undef ZV_RUN
#undef ZV_BLOCK_END

// y = weight scale x sum, plus the bias, plus the old value when accumulating.
inline void finish(float* o, __m256 ws, __m256 sum, const float* bias, bool accumulate) {
  __m256 y = _mm256_mul_ps(ws, sum);
  if (bias) y = _mm256_add_ps(y, _mm256_loadu_ps(bias));
  if (accumulate) y = _mm256_add_ps(y, _mm256_loadu_ps(o));
  _mm256_storeu_ps(o, y);
}

void rows4(float* out, size_t out_stride, const int8_t* group, const int8_t* wabs,
           const float* wscale, const float* bias, const Q8Rows& act, uint32_t row0,
           bool accumulate) {
  const uint32_t cols = act.cols, blocks = cols / act.block;
  const int8_t* a = act.data + size_t(row0) * cols;
  const float* s = act.scales + size_t(row0) * blocks;
  alignas(32) float f[64];
  tile4(f, group, wabs, a, cols, s, blocks, blocks, act.block / 32);
  const __m256 ws0 = _mm256_loadu_ps(wscale), ws1 = _mm256_loadu_ps(wscale + 8);
  for (int r = 0; r < 4; ++r) {
    float* o = out + (row0 + r) * out_stride;
    finish(o, ws0, _mm256_load_ps(f + 16 * r), bias, accumulate);
    finish(o + 8, ws1, _mm256_load_ps(f + 16 * r + 8), bias ? bias + 8 : nullptr, accumulate);
  }
}

// R activation rows against one 16-row group, any block that is a multiple of 4, with |w|
// taken here or read from `wabs` when given.
template <int R>
void rows_few(float* out, size_t out_stride, const int8_t* group, const int8_t* wabs,
              const float* wscale, const float* bias, const Q8Rows& act, uint32_t row0,
              bool accumulate) {
  const uint32_t cols = act.cols, block = act.block, blocks = cols / block;
  const int8_t* a[R];
  const float* s[R];
  #pragma GCC unroll 4
  for (int r = 0; r < R; ++r) {
    a[r] = act.data + size_t(row0 + r) * cols;
    s[r] = act.scales + size_t(row0 + r) * blocks;
  }
  const __m256i ones = _mm256_set1_epi16(1);
  __m256 f_lo[R], f_hi[R];
  #pragma GCC unroll 4
  for (int r = 0; r < R; ++r) f_lo[r] = f_hi[r] = _mm256_setzero_ps();
  for (uint32_t b = 0; b < blocks; ++b) {
    __m256i i_lo[R], i_hi[R];
    #pragma GCC unroll 4
    for (int r = 0; r < R; ++r) i_lo[r] = i_hi[r] = _mm256_setzero_si256();
    for (uint32_t q = b * block; q < (b + 1) * block; q += 4) {
      const size_t t = size_t(q / 4) * 64;
      const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(group + t));
      const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(group + t + 32));
      __m256i w0a, w1a;
      if (wabs) {
        w0a = _mm256_load_si256(reinterpret_cast<const __m256i*>(wabs + t));
        w1a = _mm256_load_si256(reinterpret_cast<const __m256i*>(wabs + t + 32));
      } else {
        w0a = _mm256_abs_epi8(w0);
        w1a = _mm256_abs_epi8(w1);
      }
      #pragma GCC unroll 4
      for (int r = 0; r < R; ++r) {
        int32_t four;
        __builtin_memcpy(&four, a[r] + q, 4);
        const __m256i av = _mm256_set1_epi32(four);
        const __m256i p0 = _mm256_maddubs_epi16(w0a, _mm256_sign_epi8(av, w0));
        const __m256i p1 = _mm256_maddubs_epi16(w1a, _mm256_sign_epi8(av, w1));
        i_lo[r] = _mm256_add_epi32(i_lo[r], _mm256_madd_epi16(p0, ones));
        i_hi[r] = _mm256_add_epi32(i_hi[r], _mm256_madd_epi16(p1, ones));
      }
    }
    #pragma GCC unroll 4
    for (int r = 0; r < R; ++r) {
      const __m256 sc = _mm256_broadcast_ss(s[r] + b);
      f_lo[r] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(i_lo[r]), sc, f_lo[r]);
      f_hi[r] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(i_hi[r]), sc, f_hi[r]);
    }
  }
  const __m256 ws0 = _mm256_loadu_ps(wscale), ws1 = _mm256_loadu_ps(wscale + 8);
  #pragma GCC unroll 4
  for (int r = 0; r < R; ++r) {
    float* o = out + (row0 + r) * out_stride;
    finish(o, ws0, f_lo[r], bias, accumulate);
    finish(o + 8, ws1, f_hi[r], bias ? bias + 8 : nullptr, accumulate);
  }
}

}  // namespace

void matmul_q8(float* out, size_t out_stride, const int8_t* weights, const float* weight_scales,
               const float* bias, uint32_t n, const Q8Rows& act, bool accumulate) {
  if (act.rows == 0 || n == 0) return;
  const uint32_t cols = act.cols, block = act.block;
  if (block == 0 || block % 4 != 0 || cols < block || cols > kQ8MaxCols || n % 16 != 0) {
    ref::matmul_q8(out, out_stride, weights, weight_scales, bias, n, act, accumulate);
    return;
  }
  uint32_t chunk = kChunkBudget / cols / 4 * 4;
  if (chunk < 4) chunk = 4;
  // The scratch address once, hidden from the compiler, which would otherwise fetch it again
  // (a call, in position-independent code) for every vector of abs_group.
  int8_t* scratch = t_abs_group;
  asm("" : "+r"(scratch));
  for (uint32_t c0 = 0; c0 < act.rows; c0 += chunk) {
    const uint32_t c1 = act.rows - c0 < chunk ? act.rows : c0 + chunk;
    // Fewer than four rows would not repay taking |w| ahead.
    const bool four_rows = block % 32 == 0 && c1 - c0 >= 4;
    for (uint32_t j0 = 0; j0 < n; j0 += 16) {
      const int8_t* group = weights + size_t(j0) * cols;
      const float* ws = weight_scales + j0;
      const float* bj = bias ? bias + j0 : nullptr;
      const int8_t* wabs = nullptr;
      uint32_t i = c0;
      if (four_rows) {
        abs_group(scratch, group, cols);
        wabs = scratch;
        for (; i + 4 <= c1; i += 4) {
          rows4(out + j0, out_stride, group, wabs, ws, bj, act, i, accumulate);
        }
      }
      for (; i + 2 <= c1; i += 2) {
        rows_few<2>(out + j0, out_stride, group, wabs, ws, bj, act, i, accumulate);
      }
      if (i < c1) rows_few<1>(out + j0, out_stride, group, wabs, ws, bj, act, i, accumulate);
    }
  }
}

}  // namespace zelvor::avx2

#endif
