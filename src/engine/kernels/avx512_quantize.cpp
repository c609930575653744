// The activation quantizer of the AVX-512 build: a block of 16 or 32 floats is one or two
// registers, so its largest magnitude is one in-register reduction rather than a pass over
// stored lanes, and its bytes come from saturating narrowing stores (the values are within
// -127..127 already).
#if defined(__x86_64__)

#include <immintrin.h>

#include <cmath>
#include <cstring>

// GCC 12 warns inside its own header about an undefined pass-through operand.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#include "engine/kernels/ref.h"
#include "engine/kernels/x86_backends.h"

namespace zelvor::avx512 {

namespace {

constexpr float kTiny = 0x1p-121f;  // below this, 127 / m would overflow

// One block of a multiple of 16 floats.
void one_block(int8_t* q, float* scale, const float* x, uint32_t block) {
  __m512 mv = _mm512_setzero_ps();
  __mmask16 nan = 0;
  for (uint32_t j = 0; j < block; j += 16) {
    const __m512 v = _mm512_loadu_ps(x + j);
    nan |= _mm512_cmp_ps_mask(v, v, _CMP_UNORD_Q);
    mv = _mm512_max_ps(mv, _mm512_abs_ps(v));
  }
  // Without a NaN the largest magnitude is the same in any order of comparisons.
  const float m = _mm512_reduce_max_ps(mv);
  if (nan || std::isinf(m) || m < kTiny) {
    *scale = 0.0f;
    std::memset(q, 0, block);
    return;
  }
  *scale = m / 127.0f;
  const __m512 inv = _mm512_set1_ps(127.0f / m);
  for (uint32_t j = 0; j < block; j += 16) {
    // Conversion rounds to nearest, ties to even, as the reference's nearbyint.
    const __m512i v = _mm512_cvtps_epi32(_mm512_mul_ps(_mm512_loadu_ps(x + j), inv));
    _mm512_mask_cvtsepi32_storeu_epi8(q + j, 0xFFFF, v);
  }
}

inline __m512 max_of(__m512 a, __m512 b) { return _mm512_max_ps(a, b); }

// Sixteen blocks of 32: their largest magnitudes are gathered into one register (a tree of
// shuffles that only ever compares values of the same block), so that the two divisions of
// each block are two vector divisions for all sixteen.
void sixteen_blocks32(int8_t* q, float* scales, const float* x) {
  __m512 m[16];
  __mmask16 nan = 0;
  #pragma GCC unroll 16
  for (int u = 0; u < 16; ++u) {
    const __m512 v0 = _mm512_loadu_ps(x + 32 * u), v1 = _mm512_loadu_ps(x + 32 * u + 16);
    const __mmask16 bad = _mm512_cmp_ps_mask(v0, v0, _CMP_UNORD_Q) |
                          _mm512_cmp_ps_mask(v1, v1, _CMP_UNORD_Q);
    nan |= __mmask16((bad != 0) << u);
    m[u] = max_of(_mm512_abs_ps(v0), _mm512_abs_ps(v1));
  }
  __m512 h[8];
  #pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {  // lanes 0-7: 8 partials of block 2i, lanes 8-15 of 2i + 1
    h[i] = max_of(_mm512_shuffle_f32x4(m[2 * i], m[2 * i + 1], 0x44),
                  _mm512_shuffle_f32x4(m[2 * i], m[2 * i + 1], 0xEE));
  }
  __m512 f[4];
  #pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {  // each 128-bit lane: 4 partials of one block
    f[i] = max_of(_mm512_shuffle_f32x4(h[2 * i], h[2 * i + 1], 0x88),
                  _mm512_shuffle_f32x4(h[2 * i], h[2 * i + 1], 0xDD));
  }
  __m512 t[2];
  #pragma GCC unroll 2
  for (int i = 0; i < 2; ++i) {  // 2 partials each of two blocks a 128-bit lane
    t[i] = max_of(_mm512_shuffle_ps(f[2 * i], f[2 * i + 1], _MM_SHUFFLE(1, 0, 1, 0)),
                  _mm512_shuffle_ps(f[2 * i], f[2 * i + 1], _MM_SHUFFLE(3, 2, 3, 2)));
  }
  const __m512 mixed = max_of(_mm512_shuffle_ps(t[0], t[1], _MM_SHUFFLE(2, 0, 2, 0)),
                              _mm512_shuffle_ps(t[0], t[1], _MM_SHUFFLE(3, 1, 3, 1)));
  // Lane l of `mixed` holds block 4 (l % 4) + l / 4.
  const __m512 mv = _mm512_permutexvar_ps(
      _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15), mixed);
  const __mmask16 zero =
      nan | _mm512_cmp_ps_mask(mv, _mm512_set1_ps(INFINITY), _CMP_EQ_OQ) |
      _mm512_cmp_ps_mask(mv, _mm512_set1_ps(kTiny), _CMP_LT_OQ);
  const __m512 c127 = _mm512_set1_ps(127.0f);
  _mm512_storeu_ps(scales, _mm512_maskz_div_ps(__mmask16(~zero), mv, c127));
  alignas(64) float inv[16];
  _mm512_store_ps(inv, _mm512_maskz_div_ps(__mmask16(~zero), c127, mv));
  #pragma GCC unroll 4
  for (int u = 0; u < 16; ++u) {
    int8_t* qu = q + 32 * u;
    if ((zero >> u) & 1) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(qu), _mm256_setzero_si256());
      continue;
    }
    const __m512 iv = _mm512_set1_ps(inv[u]);
    const __m512i a = _mm512_cvtps_epi32(_mm512_mul_ps(_mm512_loadu_ps(x + 32 * u), iv));
    const __m512i b = _mm512_cvtps_epi32(_mm512_mul_ps(_mm512_loadu_ps(x + 32 * u + 16), iv));
    _mm512_mask_cvtsepi32_storeu_epi8(qu, 0xFFFF, a);
    _mm512_mask_cvtsepi32_storeu_epi8(qu + 16, 0xFFFF, b);
  }
}

}  // namespace

void quantize_q8(const Q8Rows& dst, const float* src, size_t src_stride) {
  const uint32_t block = dst.block;
  if (block == 0 || block > dst.cols || dst.rows == 0) return;
  if (block % 16 != 0) {
    ref::quantize_q8(dst, src, src_stride);
    return;
  }
  const uint32_t blocks = dst.cols / block;
  for (uint32_t i = 0; i < dst.rows; ++i) {
    const float* x = src + i * src_stride;
    int8_t* q = dst.data + size_t(i) * dst.cols;
    float* scales = dst.scales + size_t(i) * blocks;
    uint32_t b = 0;
    if (block == 32) {
      for (; b + 16 <= blocks; b += 16) sixteen_blocks32(q + 32 * b, scales + b, x + 32 * b);
    }
    for (; b < blocks; ++b) {
      one_block(q + size_t(b) * block, scales + b, x + size_t(b) * block, block);
    }
  }
}

}  // namespace zelvor::avx512

#endif
