// Element-wise float kernels of the AVX-512 build, sixteen lanes at a time. Every step is the
// eight-lane build's (and so the scalar reference's) lane by lane, so results equal the
// reference. SiLU also runs on each finished tile of the feed-forward's hidden layer right
// before the quantizer reads it back in 64-byte loads, which eight-lane stores could not
// forward.
#if defined(__x86_64__)

#include <immintrin.h>

// GCC 12 warns inside its own header about an undefined pass-through operand.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "engine/kernels/x86_backends.h"

namespace zelvor::avx512 {

namespace {

inline __m512 set1(float x) { return _mm512_set1_ps(x); }

inline __m512 exp16(__m512 x) {
  // max_ps returns its second operand when the first is NaN: NaN becomes -87.
  x = _mm512_min_ps(_mm512_max_ps(x, set1(-87.0f)), set1(88.0f));
  const __m512 n = _mm512_roundscale_ps(_mm512_mul_ps(x, set1(1.442695f)),
                                        _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m512 r = _mm512_fmadd_ps(n, set1(-0.693147182464599609375f), x);
  r = _mm512_fmadd_ps(n, set1(1.9046542121259336e-9f), r);
  __m512 p = set1(0.0013836845755577087f);
  p = _mm512_fmadd_ps(p, r, set1(0.008374815806746483f));
  p = _mm512_fmadd_ps(p, r, set1(0.04166822507977486f));
  p = _mm512_fmadd_ps(p, r, set1(0.16666419804096222f));
  p = _mm512_fmadd_ps(p, r, set1(0.49999991059303284f));
  p = _mm512_fmadd_ps(p, r, set1(1.0f));
  p = _mm512_fmadd_ps(p, r, set1(1.0f));
  const __m512i e =
      _mm512_slli_epi32(_mm512_add_epi32(_mm512_cvtps_epi32(n), _mm512_set1_epi32(127)), 23);
  return _mm512_mul_ps(p, _mm512_castsi512_ps(e));
}

// 1 / (exp(-x) + 1)
inline __m512 sigmoid16(__m512 x) {
  const __m512 neg = _mm512_castsi512_ps(
      _mm512_xor_si512(_mm512_castps_si512(x), _mm512_set1_epi32(int32_t(0x80000000))));
  return _mm512_div_ps(set1(1.0f), _mm512_add_ps(exp16(neg), set1(1.0f)));
}

}  // namespace

void silu(float* x, size_t count) {
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m512 v = _mm512_loadu_ps(x + i);
    _mm512_storeu_ps(x + i, _mm512_mul_ps(v, sigmoid16(v)));
  }
  if (i < count) {  // the last lanes under a mask, which also keeps their loads from faulting
    const __mmask16 m = __mmask16((1u << (count - i)) - 1);
    const __m512 v = _mm512_maskz_loadu_ps(m, x + i);
    _mm512_mask_storeu_ps(x + i, m, _mm512_mul_ps(v, sigmoid16(v)));
  }
}

void glu(float* out, size_t out_stride, const float* in, size_t in_stride, uint32_t rows,
         uint32_t n) {
  for (uint32_t r = 0; r < rows; ++r) {
    const float* x = in + r * in_stride;
    float* o = out + r * out_stride;
    uint32_t j = 0;
    for (; j + 16 <= n; j += 16) {
      _mm512_storeu_ps(o + j, _mm512_mul_ps(_mm512_loadu_ps(x + j),
                                            sigmoid16(_mm512_loadu_ps(x + n + j))));
    }
    if (j < n) {
      const __mmask16 m = __mmask16((1u << (n - j)) - 1);
      const __m512 gate = sigmoid16(_mm512_maskz_loadu_ps(m, x + n + j));
      _mm512_mask_storeu_ps(o + j, m, _mm512_mul_ps(_mm512_maskz_loadu_ps(m, x + j), gate));
    }
  }
}

}  // namespace zelvor::avx512

#endif
