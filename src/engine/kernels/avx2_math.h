#pragma once
// Eight-lane forms of the scalar approximations and the 16-lane row sum, for files built with
// AVX2 and FMA. Every step is the scalar step lane by lane, so results equal the reference.
// Only static functions here: nothing built with these flags may leak into portable code.

#include <immintrin.h>

#include <cstdint>

namespace zelvor::avx2 {
namespace {

inline __m256 set1(float x) { return _mm256_set1_ps(x); }

inline __m256 exp8(__m256 x) {
  // max_ps returns its second operand when the first is NaN: NaN becomes -87.
  x = _mm256_min_ps(_mm256_max_ps(x, set1(-87.0f)), set1(88.0f));
  const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, set1(1.442695f)),
                                   _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m256 r = _mm256_fmadd_ps(n, set1(-0.693147182464599609375f), x);
  r = _mm256_fmadd_ps(n, set1(1.9046542121259336e-9f), r);
  __m256 p = set1(0.0013836845755577087f);
  p = _mm256_fmadd_ps(p, r, set1(0.008374815806746483f));
  p = _mm256_fmadd_ps(p, r, set1(0.04166822507977486f));
  p = _mm256_fmadd_ps(p, r, set1(0.16666419804096222f));
  p = _mm256_fmadd_ps(p, r, set1(0.49999991059303284f));
  p = _mm256_fmadd_ps(p, r, set1(1.0f));
  p = _mm256_fmadd_ps(p, r, set1(1.0f));
  const __m256i e =
      _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
  return _mm256_mul_ps(p, _mm256_castsi256_ps(e));
}

inline __m256 neg8(__m256 x) { return _mm256_xor_ps(x, set1(-0.0f)); }

// 1 / (exp(-x) + 1)
inline __m256 sigmoid8(__m256 x) {
  return _mm256_div_ps(set1(1.0f), _mm256_add_ps(exp8(neg8(x)), set1(1.0f)));
}

inline __m256 with_sign_of(__m256 magnitude, __m256 y) {
  const __m256 sign = set1(-0.0f);
  return _mm256_or_ps(_mm256_andnot_ps(sign, magnitude), _mm256_and_ps(sign, y));
}

inline __m256 erf8(__m256 y) {
  const __m256 a = _mm256_andnot_ps(set1(-0.0f), y);
  const __m256 small = _mm256_cmp_ps(a, set1(1.0f), _CMP_LT_OQ);
  const __m256 below4 = _mm256_cmp_ps(a, set1(4.0f), _CMP_LT_OQ);
  const __m256 f = _mm256_mul_ps(y, y);
  __m256 p = set1(7.853861461626366e-5f);
  p = _mm256_fmadd_ps(p, f, set1(-8.010193705558777e-4f));
  p = _mm256_fmadd_ps(p, f, set1(5.188327748328447e-3f));
  p = _mm256_fmadd_ps(p, f, set1(-2.6853812858462334e-2f));
  p = _mm256_fmadd_ps(p, f, set1(0.1128358542919159f));
  p = _mm256_fmadd_ps(p, f, set1(-0.3761262595653534f));
  p = _mm256_fmadd_ps(p, f, set1(0.12837916612625122f));
  const __m256 near = _mm256_fmadd_ps(y, p, y);
  const __m256 g = _mm256_sub_ps(a, set1(1.0f));
  __m256 q = set1(1.0330425403992649e-8f);
  q = _mm256_fmadd_ps(q, g, set1(-1.7793552160583204e-6f));
  q = _mm256_fmadd_ps(q, g, set1(3.376641689101234e-5f));
  q = _mm256_fmadd_ps(q, g, set1(-3.226556582376361e-4f));
  q = _mm256_fmadd_ps(q, g, set1(2.058403566479683e-3f));
  q = _mm256_fmadd_ps(q, g, set1(-1.0081701911985874e-2f));
  q = _mm256_fmadd_ps(q, g, set1(4.1577622294425964e-2f));
  q = _mm256_fmadd_ps(q, g, set1(0.843104362487793f));
  q = _mm256_fmadd_ps(q, g, set1(2.638967752456665f));
  q = _mm256_fmadd_ps(q, g, set1(1.8496055603027344f));
  const __m256 mid = with_sign_of(_mm256_sub_ps(set1(1.0f), exp8(neg8(q))), y);
  const __m256 far = with_sign_of(set1(1.0f), y);
  return _mm256_blendv_ps(_mm256_blendv_ps(far, mid, below4), near, small);
}

// The 16 partial sums of a row held as two vectors (lanes 0..7 and 8..15), combined by the
// fixed tree s_i = p_i + p_(i+8), t_i = s_i + s_(i+4), u_i = t_i + t_(i+2), u_0 + u_1.
inline float combine16(__m256 lo, __m256 hi) {
  const __m256 s = _mm256_add_ps(lo, hi);
  const __m128 t = _mm_add_ps(_mm256_castps256_ps128(s), _mm256_extractf128_ps(s, 1));
  const __m128 u = _mm_add_ps(t, _mm_movehl_ps(t, t));
  return _mm_cvtss_f32(_mm_add_ss(u, _mm_shuffle_ps(u, u, 1)));
}

}  // namespace
}  // namespace zelvor::avx2

namespace zelvor::avx2 {
namespace {

inline __m256 tanh8(__m256 x) {
  const __m256 sign = set1(-0.0f);
  const __m256 a = _mm256_andnot_ps(sign, x);
  const __m256 small = _mm256_cmp_ps(a, set1(0.625f), _CMP_LT_OQ);  // NaN goes the far way
  const __m256 far = with_sign_of(
      _mm256_sub_ps(set1(1.0f), _mm256_div_ps(set1(2.0f), _mm256_add_ps(exp8(_mm256_mul_ps(set1(2.0f), a)),
                                                                       set1(1.0f)))),
      x);
  const __m256 s = _mm256_mul_ps(x, x);
  __m256 p = set1(-0.005704987328499556f);
  p = _mm256_fmadd_ps(p, s, set1(0.0206390880048275f));
  p = _mm256_fmadd_ps(p, s, set1(-0.05373971536755562f));
  p = _mm256_fmadd_ps(p, s, set1(0.13331441581249237f));
  p = _mm256_fmadd_ps(p, s, set1(-0.3333328068256378f));
  const __m256 near = _mm256_fmadd_ps(_mm256_mul_ps(x, s), p, x);
  return _mm256_blendv_ps(far, near, small);
}

}  // namespace
}  // namespace zelvor::avx2
