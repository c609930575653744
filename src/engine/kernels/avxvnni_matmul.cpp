// The int8 product of the AVX-VNNI build: the 256-bit VEX form of VPDPBUSD, which x86 cores
// without AVX-512 have (recent Intel client cores), in place of the AVX2 build's four
// instructions per 32 multiply-adds.
//
// The arithmetic is the AVX-512 build's: activations on the unsigned side shifted by 128
// (a ^ 0x80), weights on the signed side as they are, and each block's sums started from
// -128 x (the weight row's sum over the block), which leaves exactly the int32 dot product.
// A 64-byte tile of the weight layout (16 rows by 4 columns) is two vectors here, so one
// broadcast of 4 activation bytes feeds two VPDPBUSD.
//
// Sixteen vector registers: a step of 4 columns holds the 12 int32 sums of 6 activation rows
// against one 16-row group, the group's two tile vectors, the broadcast and the flip. The float
// sums wait in L1 between blocks; their fused multiply-adds come once per block. Each group
// (16 x K bytes) stays in L1 or L2 while every activation row passes over it.
#if defined(__x86_64__)

#include <immintrin.h>

#include "engine/kernels/ref.h"
#include "engine/kernels/x86_backends.h"

namespace zelvor::avxvnni {

namespace {

struct Rows {
  const int8_t* data;
  const float* scales;
  uint32_t cols, block, blocks;
};

inline __m256i load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }

// -128 x the sum of each weight row over each block, for one group. A block's even and odd
// tiles go to separate sums: one chain alone would wait on each product before the next.
void group_corrections(int32_t* corr, const int8_t* group, uint32_t block, uint32_t blocks) {
  const __m256i u128 = _mm256_set1_epi8(int8_t(0x80));
  const __m256i zero = _mm256_setzero_si256();
  const size_t block_bytes = size_t(block / 4) * 64;
  for (uint32_t b = 0; b < blocks; ++b) {
    __m256i lo0 = zero, hi0 = zero, lo1 = zero, hi1 = zero;
    const int8_t* t = group + b * block_bytes;
    uint32_t i = 0;
    for (; i + 2 <= block / 4; i += 2, t += 128) {
      lo0 = _mm256_dpbusd_avx_epi32(lo0, u128, load(t));
      hi0 = _mm256_dpbusd_avx_epi32(hi0, u128, load(t + 32));
      lo1 = _mm256_dpbusd_avx_epi32(lo1, u128, load(t + 64));
      hi1 = _mm256_dpbusd_avx_epi32(hi1, u128, load(t + 96));
    }
    if (i < block / 4) {
      lo0 = _mm256_dpbusd_avx_epi32(lo0, u128, load(t));
      hi0 = _mm256_dpbusd_avx_epi32(hi0, u128, load(t + 32));
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(corr + size_t(b) * 16),
                       _mm256_sub_epi32(zero, _mm256_add_epi32(lo0, lo1)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(corr + size_t(b) * 16 + 8),
                       _mm256_sub_epi32(zero, _mm256_add_epi32(hi0, hi1)));
  }
}

// R activation rows from r0 against one group. kSteps is block / 4 when the block is fixed at
// compile time (a fully unrolled block), else 0.
template <int R, int kSteps>
void tile(float* out, size_t out_stride, const int8_t* group, const int32_t* corr,
          const float* wscale, const float* bias, const Rows& c, uint32_t r0, bool accumulate) {
  const __m256i flip = _mm256_set1_epi8(int8_t(0x80));
  const uint32_t steps = kSteps ? kSteps : c.block / 4;
  alignas(32) float f[R][16];
  #pragma GCC unroll 6
  for (int r = 0; r < R; ++r) {
    _mm256_store_ps(f[r], _mm256_setzero_ps());
    _mm256_store_ps(f[r] + 8, _mm256_setzero_ps());
  }
  const int8_t* a = c.data + size_t(r0) * c.cols;
  const float* sc = c.scales + size_t(r0) * c.blocks;
  const int8_t* w = group;
  for (uint32_t b = 0; b < c.blocks; ++b) {
    __m256i lo[R], hi[R];
    {
      const __m256i start_lo = _mm256_load_si256(reinterpret_cast<const __m256i*>(corr));
      const __m256i start_hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(corr + 8));
      #pragma GCC unroll 6
      for (int r = 0; r < R; ++r) {
        lo[r] = start_lo;
        hi[r] = start_hi;
      }
    }
    #pragma GCC unroll 8
    for (uint32_t step = 0; step < steps; ++step) {
      const __m256i w0 = load(w), w1 = load(w + 32);
      #pragma GCC unroll 6
      for (int r = 0; r < R; ++r) {
        int32_t four;
        __builtin_memcpy(&four, a + size_t(r) * c.cols, 4);
        const __m256i av = _mm256_xor_si256(_mm256_set1_epi32(four), flip);
        lo[r] = _mm256_dpbusd_avx_epi32(lo[r], av, w0);
        hi[r] = _mm256_dpbusd_avx_epi32(hi[r], av, w1);
      }
      w += 64;
      a += 4;
    }
    #pragma GCC unroll 6
    for (int r = 0; r < R; ++r) {
      const __m256 scale = _mm256_broadcast_ss(sc + size_t(r) * c.blocks);
      _mm256_store_ps(f[r], _mm256_fmadd_ps(_mm256_cvtepi32_ps(lo[r]), scale,
                                            _mm256_load_ps(f[r])));
      _mm256_store_ps(f[r] + 8, _mm256_fmadd_ps(_mm256_cvtepi32_ps(hi[r]), scale,
                                                _mm256_load_ps(f[r] + 8)));
    }
    sc += 1;
    corr += 16;
  }
  const __m256 ws0 = _mm256_loadu_ps(wscale), ws1 = _mm256_loadu_ps(wscale + 8);
  const __m256 b0 = bias ? _mm256_loadu_ps(bias) : _mm256_setzero_ps();
  const __m256 b1 = bias ? _mm256_loadu_ps(bias + 8) : _mm256_setzero_ps();
  #pragma GCC unroll 6
  for (int r = 0; r < R; ++r) {
    float* o = out + (r0 + r) * out_stride;
    __m256 y0 = _mm256_mul_ps(ws0, _mm256_load_ps(f[r]));
    __m256 y1 = _mm256_mul_ps(ws1, _mm256_load_ps(f[r] + 8));
    if (bias) {
      y0 = _mm256_add_ps(y0, b0);
      y1 = _mm256_add_ps(y1, b1);
    }
    if (accumulate) {
      y0 = _mm256_add_ps(y0, _mm256_loadu_ps(o));
      y1 = _mm256_add_ps(y1, _mm256_loadu_ps(o + 8));
    }
    _mm256_storeu_ps(o, y0);
    _mm256_storeu_ps(o + 8, y1);
  }
}

template <int kSteps>
void rows_against_group(float* out, size_t out_stride, const int8_t* group, const int32_t* corr,
                        const float* wscale, const float* bias, const Rows& c, uint32_t rows,
                        bool accumulate) {
  uint32_t r = 0;
  for (; r + 6 <= rows; r += 6) {
    tile<6, kSteps>(out, out_stride, group, corr, wscale, bias, c, r, accumulate);
  }
  switch (rows - r) {
    case 5: tile<5, kSteps>(out, out_stride, group, corr, wscale, bias, c, r, accumulate); break;
    case 4: tile<4, kSteps>(out, out_stride, group, corr, wscale, bias, c, r, accumulate); break;
    case 3: tile<3, kSteps>(out, out_stride, group, corr, wscale, bias, c, r, accumulate); break;
    case 2: tile<2, kSteps>(out, out_stride, group, corr, wscale, bias, c, r, accumulate); break;
    case 1: tile<1, kSteps>(out, out_stride, group, corr, wscale, bias, c, r, accumulate); break;
    default: break;
  }
}

}  // namespace

void matmul_q8(float* out, size_t out_stride, const int8_t* weights, const float* weight_scales,
               const float* bias, uint32_t n, const Q8Rows& act, bool accumulate) {
  if (act.rows == 0 || n == 0) return;
  const uint32_t cols = act.cols, block = act.block;
  if (block < kVnniSmallestBlock || block % 4 != 0 || cols < block || cols > kQ8MaxCols || n % 16 != 0) {
    ref::matmul_q8(out, out_stride, weights, weight_scales, bias, n, act, accumulate);
    return;
  }
  const uint32_t blocks = cols / block;
  int32_t* corr = vnni_corrections();  // two vectors of 8 lanes for each block of a group
  const Rows c{act.data, act.scales, cols, block, blocks};
  for (uint32_t j0 = 0; j0 < n; j0 += 16) {
    const int8_t* group = weights + size_t(j0) * cols;
    group_corrections(corr, group, block, blocks);
    const float* bj = bias ? bias + j0 : nullptr;
    if (block == 32) {
      rows_against_group<8>(out + j0, out_stride, group, corr, weight_scales + j0, bj, c,
                            act.rows, accumulate);
    } else {
      rows_against_group<0>(out + j0, out_stride, group, corr, weight_scales + j0, bj, c,
                            act.rows, accumulate);
    }
  }
}

}  // namespace zelvor::avxvnni

#endif
