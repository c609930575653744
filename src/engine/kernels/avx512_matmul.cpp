// The int8 product of the AVX-512 VNNI build.
//
// VPDPBUSD multiplies unsigned by signed bytes. Weights may hold -128, activations never do,
// so the weights take the unsigned side shifted by 128 (w ^ 0x80 = w + 128) and the
// activations the signed side: the lane sums (w + 128) x a, and starting each block's
// accumulator from -128 x (the block's activation sum) leaves exactly the int32 dot product.
// One 64-byte tile of the weight layout is 16 rows by 4 columns, so one VPDPBUSD with the 4
// activation bytes broadcast adds 4 columns to 16 rows' sums.
#if defined(__x86_64__)

#include <immintrin.h>

// GCC 12 warns inside its own header about _mm512_cvtepi32_ps's undefined pass-through operand.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "engine/kernels/ref.h"
#include "engine/kernels/x86_backends.h"

namespace zelvor::avx512 {

namespace {

constexpr uint32_t kChunkBudget = 262144;  // activation bytes a chunk keeps in cache
constexpr uint32_t kSmallestBlock = 16;
// Block corrections of one chunk: (budget / K) rows x (K / 16) blocks, or 4 rows when K is big.
constexpr uint32_t kMostCorrections =
    kChunkBudget / kSmallestBlock > 4 * (kQ8MaxCols / kSmallestBlock)
        ? kChunkBudget / kSmallestBlock
        : 4 * (kQ8MaxCols / kSmallestBlock);
thread_local int32_t t_corrections[kMostCorrections];

struct Chunk {
  const int8_t* data;      // first activation row of the chunk
  const float* scales;
  const int32_t* corr;     // -128 x block sums, rows x blocks
  uint32_t cols, block, blocks;
};

template <int R, int G>
void tile(float* out, size_t out_stride, const int8_t* groups, const float* wscale,
          const float* bias, const Chunk& c, uint32_t r0, bool accumulate) {
  const size_t group_bytes = size_t(16) * c.cols;
  const __m512i flip = _mm512_set1_epi8(int8_t(0x80));
  __m512 facc[R][G];
  #pragma GCC unroll 8
  for (int r = 0; r < R; ++r)
    #pragma GCC unroll 8
    for (int g = 0; g < G; ++g) facc[r][g] = _mm512_setzero_ps();
  const int8_t* a[R];
  #pragma GCC unroll 8
  for (int r = 0; r < R; ++r) a[r] = c.data + size_t(r0 + r) * c.cols;
  for (uint32_t b = 0; b < c.blocks; ++b) {
    __m512i iacc[R][G];
    #pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
      const __m512i start = _mm512_set1_epi32(c.corr[(r0 + r) * c.blocks + b]);
      #pragma GCC unroll 8
      for (int g = 0; g < G; ++g) iacc[r][g] = start;
    }
    const uint32_t q_end = (b + 1) * c.block;
#pragma GCC unroll 2
    for (uint32_t q = b * c.block; q < q_end; q += 4) {
      __m512i w[G];
      #pragma GCC unroll 8
      for (int g = 0; g < G; ++g) {
        w[g] = _mm512_xor_si512(
            _mm512_loadu_si512(groups + g * group_bytes + size_t(q / 4) * 64), flip);
      }
      #pragma GCC unroll 8
      for (int r = 0; r < R; ++r) {
        int32_t four;
        __builtin_memcpy(&four, a[r] + q, 4);
        const __m512i av = _mm512_set1_epi32(four);
        #pragma GCC unroll 8
        for (int g = 0; g < G; ++g) iacc[r][g] = _mm512_dpbusd_epi32(iacc[r][g], w[g], av);
      }
    }
    #pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
      const __m512 sc = _mm512_set1_ps(c.scales[(r0 + r) * c.blocks + b]);
      #pragma GCC unroll 8
      for (int g = 0; g < G; ++g) {
        facc[r][g] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(iacc[r][g]), sc, facc[r][g]);
      }
    }
  }
  #pragma GCC unroll 8
  for (int g = 0; g < G; ++g) {
    const __m512 ws = _mm512_loadu_ps(wscale + 16 * g);
    const __m512 bv = bias ? _mm512_loadu_ps(bias + 16 * g) : _mm512_setzero_ps();
    #pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
      float* o = out + (r0 + r) * out_stride + 16 * g;
      __m512 y = _mm512_mul_ps(ws, facc[r][g]);
      if (bias) y = _mm512_add_ps(y, bv);
      if (accumulate) y = _mm512_add_ps(y, _mm512_loadu_ps(o));
      _mm512_storeu_ps(o, y);
    }
  }
}

// -128 x the sum of each block of one activation row. The driver hands each thread a slice of
// the outputs, so every call redoes these sums; at one byte a step they cost as much as the
// product itself, hence VPDPBUSD against ones.
void block_corrections(int32_t* corr, const int8_t* a, uint32_t block, uint32_t blocks) {
  if (block % 16 != 0) {
    for (uint32_t b = 0; b < blocks; ++b) {
      int32_t sum = 0;
      for (uint32_t q = b * block; q < (b + 1) * block; ++q) sum += a[q];
      corr[b] = -128 * sum;
    }
    return;
  }
  const __m128i ones = _mm_set1_epi8(1);
  for (uint32_t b = 0; b < blocks; ++b) {
    __m128i acc = _mm_setzero_si128();
    const int8_t* p = a + size_t(b) * block;
    for (uint32_t q = 0; q < block; q += 16) {
      acc = _mm_dpbusd_epi32(acc, ones, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + q)));
    }
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0x4E));
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0xB1));
    corr[b] = -128 * _mm_cvtsi128_si32(acc);
  }
}

template <int G>
void rows_against_groups(float* out, size_t out_stride, const int8_t* groups,
                         const float* wscale, const float* bias, const Chunk& c, uint32_t rows,
                         bool accumulate) {
  uint32_t r = 0;
  for (; r + 4 <= rows; r += 4) tile<4, G>(out, out_stride, groups, wscale, bias, c, r, accumulate);
  switch (rows - r) {
    case 3: tile<3, G>(out, out_stride, groups, wscale, bias, c, r, accumulate); break;
    case 2: tile<2, G>(out, out_stride, groups, wscale, bias, c, r, accumulate); break;
    case 1: tile<1, G>(out, out_stride, groups, wscale, bias, c, r, accumulate); break;
    default: break;
  }
}

}  // namespace

void matmul_q8(float* out, size_t out_stride, const int8_t* weights, const float* weight_scales,
               const float* bias, uint32_t n, const Q8Rows& act, bool accumulate) {
  if (act.rows == 0 || n == 0) return;
  const uint32_t cols = act.cols, block = act.block;
  if (block < kSmallestBlock || block % 4 != 0 || cols < block || cols > kQ8MaxCols ||
      n % 16 != 0) {
    ref::matmul_q8(out, out_stride, weights, weight_scales, bias, n, act, accumulate);
    return;
  }
  const uint32_t blocks = cols / block;
  uint32_t chunk_rows = kChunkBudget / cols / 4 * 4;
  if (chunk_rows < 4) chunk_rows = 4;
  int32_t* corr = t_corrections;
  for (uint32_t c0 = 0; c0 < act.rows; c0 += chunk_rows) {
    const uint32_t rows = act.rows - c0 < chunk_rows ? act.rows - c0 : chunk_rows;
    const Chunk c{act.data + size_t(c0) * cols, act.scales + size_t(c0) * blocks, corr, cols,
                  block, blocks};
    for (uint32_t r = 0; r < rows; ++r) {
      block_corrections(corr + r * blocks, c.data + size_t(r) * cols, block, blocks);
    }
    float* o = out + size_t(c0) * out_stride;
    uint32_t j0 = 0;
    for (; j0 + 32 <= n; j0 += 32) {
      rows_against_groups<2>(o + j0, out_stride, weights + size_t(j0) * cols, weight_scales + j0,
                             bias ? bias + j0 : nullptr, c, rows, accumulate);
    }
    if (j0 < n) {
      rows_against_groups<1>(o + j0, out_stride, weights + size_t(j0) * cols, weight_scales + j0,
                             bias ? bias + j0 : nullptr, c, rows, accumulate);
    }
  }
}

}  // namespace zelvor::avx512

#endif
