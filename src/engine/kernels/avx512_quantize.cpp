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
#endif

#include "engine/kernels/ref.h"
#include "engine/kernels/x86_backends.h"

namespace zelvor::avx512 {

void quantize_q8(const Q8Rows& dst, const float* src, size_t src_stride) {
  const uint32_t block = dst.block;
  if (block == 0 || block > dst.cols || dst.rows == 0) return;
  if (block % 16 != 0) {
    ref::quantize_q8(dst, src, src_stride);
    return;
  }
  const uint32_t blocks = dst.cols / block;
  const float tiny = 0x1p-121f;  // below this, 127 / m would overflow
  for (uint32_t i = 0; i < dst.rows; ++i) {
    const float* x = src + i * src_stride;
    int8_t* q = dst.data + size_t(i) * dst.cols;
    float* scales = dst.scales + size_t(i) * blocks;
    for (uint32_t b = 0; b < blocks; ++b, x += block, q += block) {
      __m512 mv = _mm512_setzero_ps();
      __mmask16 nan = 0;
      for (uint32_t j = 0; j < block; j += 16) {
        const __m512 v = _mm512_loadu_ps(x + j);
        nan |= _mm512_cmp_ps_mask(v, v, _CMP_UNORD_Q);
        mv = _mm512_max_ps(mv, _mm512_abs_ps(v));
      }
      // Without a NaN the largest magnitude is the same in any order of comparisons.
      const float m = _mm512_reduce_max_ps(mv);
      if (nan || std::isinf(m) || m < tiny) {
        scales[b] = 0.0f;
        std::memset(q, 0, block);
        continue;
      }
      scales[b] = m / 127.0f;
      const __m512 inv = _mm512_set1_ps(127.0f / m);
      for (uint32_t j = 0; j < block; j += 16) {
        // Conversion rounds to nearest, ties to even, as the reference's nearbyint.
        const __m512i v = _mm512_cvtps_epi32(_mm512_mul_ps(_mm512_loadu_ps(x + j), inv));
        _mm512_mask_cvtsepi32_storeu_epi8(q + j, 0xFFFF, v);
      }
    }
  }
}

}  // namespace zelvor::avx512

#endif
