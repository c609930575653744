// The int8 product of the AVX-512 VNNI build.
//
// VPDPBUSD multiplies unsigned by signed bytes. Weights may hold -128, activations never do,
// so the activations take the unsigned side shifted by 128 (a ^ 0x80 = a + 128) and the
// weights the signed side as they are: a lane sums (a + 128) x w, and starting each block's
// accumulator from -128 x (the weight row's sum over the block) leaves exactly the int32 dot
// product. Those corrections are one vector per 16 weight rows and block, the same for every
// activation row, so they are taken once per slice of weights. One 64-byte tile of the weight
// layout is 16 rows by 4 columns, so one VPDPBUSD with 4 activation bytes broadcast adds 4
// columns to 16 rows' sums.
//
// Zen 5 runs two 512-bit VPDPBUSD a cycle but only two vector loads, and the block's
// fused multiply-add takes the same two pipes. So a step of 4 columns loads the two weight
// tiles of a 32-row slice and broadcasts 4 bytes of each of 6 activation rows: 8 loads for 12
// products, with the flip of the broadcast bytes on the other vector pipes. The 12 int32 and
// 12 float sums and the two weight tiles fill 26 of the 32 registers. Folding the broadcast
// into VPDPBUSD as a memory operand instead would cost one load per product, past the load
// ports' rate.
//
// Each slice of weights (32 x K bytes: 32 KB at K = 1024, 128 KB at 4096) stays in L1 or L2
// while every activation row passes over it, and the weights of the next slice are prefetched
// into L2 meanwhile, a few lines a block: the model's weights come from memory on every window,
// in 4 KB pages whose ends stop the hardware's prefetchers.
#if defined(__x86_64__)

#include <immintrin.h>

// GCC 12 warns inside its own header about _mm512_cvtepi32_ps's undefined pass-through operand.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "engine/kernels/ref.h"
#include "engine/kernels/x86_backends.h"

namespace zelvor::avx512 {

namespace {

struct Rows {
  const int8_t* data;
  const float* scales;
  uint32_t cols, block, blocks, rows;
};

struct Slice {
  const int8_t* groups;  // G groups of 16 weight rows, 16 x cols bytes each
  const int32_t* corr;   // G x blocks vectors of 16 lanes
  const float* wscale;
  const float* bias;
  const int8_t* ahead;   // the next lines to prefetch, `ahead_per_block` lines each block
  uint32_t ahead_per_block;
};

// -128 x the sum of each weight row over each block, for one group. Four blocks at a time: one
// block alone is a chain of dependent products, several times slower than their rate.
void group_corrections(int32_t* corr, const int8_t* group, uint32_t block, uint32_t blocks) {
  const __m512i u128 = _mm512_set1_epi8(int8_t(0x80));
  const __m512i zero = _mm512_setzero_si512();
  const uint32_t tiles = block / 4;
  const size_t block_bytes = size_t(tiles) * 64;
  uint32_t b = 0;
  for (; b + 4 <= blocks; b += 4) {
    __m512i acc[4] = {zero, zero, zero, zero};
    const int8_t* t = group + b * block_bytes;
    for (uint32_t i = 0; i < tiles; ++i) {
      #pragma GCC unroll 4
      for (int u = 0; u < 4; ++u) {
        acc[u] = _mm512_dpbusd_epi32(acc[u], u128,
                                     _mm512_loadu_si512(t + u * block_bytes + size_t(i) * 64));
      }
    }
    #pragma GCC unroll 4
    for (int u = 0; u < 4; ++u) {
      _mm512_store_si512(corr + size_t(b + u) * 16, _mm512_sub_epi32(zero, acc[u]));
    }
  }
  for (; b < blocks; ++b) {
    __m512i acc = zero;
    const int8_t* t = group + b * block_bytes;
    for (uint32_t i = 0; i < tiles; ++i) {
      acc = _mm512_dpbusd_epi32(acc, u128, _mm512_loadu_si512(t + size_t(i) * 64));
    }
    _mm512_store_si512(corr + size_t(b) * 16, _mm512_sub_epi32(zero, acc));
  }
}

// R activation rows from r0 against the G groups of a slice. kSteps is block / 4 when the
// block is fixed at compile time (a fully unrolled block), else 0.
template <int R, int G, int kSteps>
void tile(float* out, size_t out_stride, const Slice& s, const Rows& c, uint32_t r0,
          bool accumulate) {
  const size_t group_bytes = size_t(16) * c.cols;
  const __m512i flip = _mm512_set1_epi8(int8_t(0x80));
  const uint32_t steps = kSteps ? kSteps : c.block / 4;
  __m512 facc[R][G];
  #pragma GCC unroll 12
  for (int r = 0; r < R; ++r)
    #pragma GCC unroll 2
    for (int g = 0; g < G; ++g) facc[r][g] = _mm512_setzero_ps();
  const int8_t* a = c.data + size_t(r0) * c.cols;
  const float* sc = c.scales + size_t(r0) * c.blocks;
  const int8_t* w = s.groups;
  const int32_t* corr = s.corr;
  const int8_t* ahead = s.ahead;
  for (uint32_t b = 0; b < c.blocks; ++b) {
    for (uint32_t i = 0; i < s.ahead_per_block; ++i, ahead += 64) {
      _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T1);
    }
    __m512i iacc[R][G];
    #pragma GCC unroll 2
    for (int g = 0; g < G; ++g) {
      const __m512i start = _mm512_load_si512(corr + size_t(g) * c.blocks * 16);
      #pragma GCC unroll 12
      for (int r = 0; r < R; ++r) iacc[r][g] = start;
    }
    #pragma GCC unroll 8
    for (uint32_t step = 0; step < steps; ++step) {
      __m512i wv[G];
      #pragma GCC unroll 2
      for (int g = 0; g < G; ++g) wv[g] = _mm512_loadu_si512(w + g * group_bytes);
      #pragma GCC unroll 12
      for (int r = 0; r < R; ++r) {
        int32_t four;
        __builtin_memcpy(&four, a + size_t(r) * c.cols, 4);
        const __m512i av = _mm512_xor_si512(_mm512_set1_epi32(four), flip);
        #pragma GCC unroll 2
        for (int g = 0; g < G; ++g) iacc[r][g] = _mm512_dpbusd_epi32(iacc[r][g], av, wv[g]);
      }
      w += 64;
      a += 4;
    }
    #pragma GCC unroll 12
    for (int r = 0; r < R; ++r) {
      const __m512 scale = _mm512_set1_ps(sc[size_t(r) * c.blocks]);
      #pragma GCC unroll 2
      for (int g = 0; g < G; ++g) {
        facc[r][g] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(iacc[r][g]), scale, facc[r][g]);
      }
    }
    sc += 1;
    corr += 16;
  }
  #pragma GCC unroll 2
  for (int g = 0; g < G; ++g) {
    const __m512 ws = _mm512_loadu_ps(s.wscale + 16 * g);
    const __m512 bv = s.bias ? _mm512_loadu_ps(s.bias + 16 * g) : _mm512_setzero_ps();
    #pragma GCC unroll 12
    for (int r = 0; r < R; ++r) {
      float* o = out + (r0 + r) * out_stride + 16 * g;
      __m512 y = _mm512_mul_ps(ws, facc[r][g]);
      if (s.bias) y = _mm512_add_ps(y, bv);
      if (accumulate) y = _mm512_add_ps(y, _mm512_loadu_ps(o));
      _mm512_storeu_ps(o, y);
    }
  }
}

// Tiles of R rows down all the rows; each prefetches its share of `ahead_bytes` from s.ahead.
template <int G, int kSteps>
void rows_against_slice(float* out, size_t out_stride, Slice s, const Rows& c,
                        size_t ahead_bytes, bool accumulate) {
  // One group is load-bound (a weight tile and a broadcast per product), so it takes twice
  // the rows to share each weight load more widely.
  constexpr uint32_t kTall = G == 1 ? 12 : 6;
  const uint32_t rows = c.rows;
  const uint32_t tall = rows / kTall, rest = rows % kTall;
  const uint32_t tiles = tall + rest / 6 * (kTall > 6) + (rest % 6 != 0);
  const size_t lines = (ahead_bytes + 63) / 64;
  const size_t per_tile = (lines + tiles - 1) / tiles;
  const uint32_t per_block = uint32_t((per_tile + c.blocks - 1) / c.blocks);
  size_t left = lines;
  auto next = [&] {
    const size_t done = size_t(s.ahead_per_block) * c.blocks;
    s.ahead += done * 64;
    left = left > done ? left - done : 0;
    if (left == 0) s.ahead_per_block = 0;
  };
  s.ahead_per_block = lines ? per_block : 0;
  uint32_t r = 0;
  for (; r + kTall <= rows; r += kTall) {
    tile<kTall, G, kSteps>(out, out_stride, s, c, r, accumulate);
    next();
  }
  if (kTall > 6 && r + 6 <= rows) {
    tile<6, G, kSteps>(out, out_stride, s, c, r, accumulate);
    next();
    r += 6;
  }
  switch (rows - r) {
    case 5: tile<5, G, kSteps>(out, out_stride, s, c, r, accumulate); break;
    case 4: tile<4, G, kSteps>(out, out_stride, s, c, r, accumulate); break;
    case 3: tile<3, G, kSteps>(out, out_stride, s, c, r, accumulate); break;
    case 2: tile<2, G, kSteps>(out, out_stride, s, c, r, accumulate); break;
    case 1: tile<1, G, kSteps>(out, out_stride, s, c, r, accumulate); break;
    default: break;
  }
}

template <int G>
void slice_rows(float* out, size_t out_stride, const Slice& s, const Rows& c, size_t ahead_bytes,
                bool accumulate) {
  if (c.block == 32) {
    rows_against_slice<G, 8>(out, out_stride, s, c, ahead_bytes, accumulate);
  } else {
    rows_against_slice<G, 0>(out, out_stride, s, c, ahead_bytes, accumulate);
  }
}

}  // namespace

void matmul_q8(float* out, size_t out_stride, const int8_t* weights, const float* weight_scales,
               const float* bias, uint32_t n, const Q8Rows& act, bool accumulate) {
  if (act.rows == 0 || n == 0) return;
  const uint32_t cols = act.cols, block = act.block;
  if (block < kVnniSmallestBlock || block % 4 != 0 || cols < block || cols > kQ8MaxCols ||
      n % 16 != 0) {
    ref::matmul_q8(out, out_stride, weights, weight_scales, bias, n, act, accumulate);
    return;
  }
  const uint32_t blocks = cols / block;
  int32_t* corr = vnni_corrections();
  const size_t group_bytes = size_t(16) * cols;
  const Rows c{act.data, act.scales, cols, block, blocks, act.rows};
  for (uint32_t j0 = 0; j0 < n; j0 += 32) {
    const int8_t* groups = weights + size_t(j0) * cols;
    const bool pair = j0 + 32 <= n;
    group_corrections(corr, groups, block, blocks);
    if (pair) group_corrections(corr + size_t(blocks) * 16, groups + group_bytes, block, blocks);
    // The next slice, which follows this one in memory.
    const uint32_t next = j0 + 32 >= n ? 0 : n - (j0 + 32) < 32 ? 16 : 32;
    const Slice s{groups, corr, weight_scales + j0, bias ? bias + j0 : nullptr,
                  groups + 2 * group_bytes, 0};
    if (pair) {
      slice_rows<2>(out + j0, out_stride, s, c, next * size_t(cols), accumulate);
    } else {
      slice_rows<1>(out + j0, out_stride, s, c, 0, accumulate);
    }
  }
}

}  // namespace zelvor::avx512

#endif
