#pragma once
// Four-lane forms of the scalar approximations and the 16-lane row sum for the NEON builds.
// Every step is the scalar step lane by lane (vfmaq where the scalar code has std::fma, a
// separate multiply and add elsewhere), so results equal the reference bit for bit.

#include <arm_neon.h>

#include <cstdint>

namespace zelvor::neon {
namespace {

inline float32x4_t dup(float x) { return vdupq_n_f32(x); }

// fma(a, b, c) = a x b + c rounded once.
inline float32x4_t fma4(float32x4_t a, float32x4_t b, float32x4_t c) { return vfmaq_f32(c, a, b); }

inline float32x4_t exp4(float32x4_t x) {
  // FMAXNM/FMINNM return the number when one operand is NaN, as std::fmax/fmin: NaN gives -87.
  x = vminnmq_f32(vmaxnmq_f32(x, dup(-87.0f)), dup(88.0f));
  const float32x4_t n = vrndnq_f32(vmulq_f32(x, dup(1.442695f)));  // ties to even
  float32x4_t r = fma4(n, dup(-0.693147182464599609375f), x);
  r = fma4(n, dup(1.9046542121259336e-9f), r);
  float32x4_t p = dup(0.0013836845755577087f);
  p = fma4(p, r, dup(0.008374815806746483f));
  p = fma4(p, r, dup(0.04166822507977486f));
  p = fma4(p, r, dup(0.16666419804096222f));
  p = fma4(p, r, dup(0.49999991059303284f));
  p = fma4(p, r, dup(1.0f));
  p = fma4(p, r, dup(1.0f));
  const int32x4_t e = vshlq_n_s32(vaddq_s32(vcvtq_s32_f32(n), vdupq_n_s32(127)), 23);
  return vmulq_f32(p, vreinterpretq_f32_s32(e));
}

// 1 / (exp(-x) + 1)
inline float32x4_t sigmoid4(float32x4_t x) {
  return vdivq_f32(dup(1.0f), vaddq_f32(exp4(vnegq_f32(x)), dup(1.0f)));
}

inline float32x4_t with_sign_of(float32x4_t magnitude, float32x4_t y) {
  const uint32x4_t sign = vdupq_n_u32(0x80000000u);
  return vbslq_f32(sign, y, magnitude);
}

inline float32x4_t erf4(float32x4_t y) {
  const float32x4_t a = vabsq_f32(y);
  const uint32x4_t small = vcltq_f32(a, dup(1.0f));  // false for NaN
  const uint32x4_t below4 = vcltq_f32(a, dup(4.0f));
  const float32x4_t f = vmulq_f32(y, y);
  float32x4_t p = dup(7.853861461626366e-5f);
  p = fma4(p, f, dup(-8.010193705558777e-4f));
  p = fma4(p, f, dup(5.188327748328447e-3f));
  p = fma4(p, f, dup(-2.6853812858462334e-2f));
  p = fma4(p, f, dup(0.1128358542919159f));
  p = fma4(p, f, dup(-0.3761262595653534f));
  p = fma4(p, f, dup(0.12837916612625122f));
  const float32x4_t near = fma4(y, p, y);
  const float32x4_t g = vsubq_f32(a, dup(1.0f));
  float32x4_t q = dup(1.0330425403992649e-8f);
  q = fma4(q, g, dup(-1.7793552160583204e-6f));
  q = fma4(q, g, dup(3.376641689101234e-5f));
  q = fma4(q, g, dup(-3.226556582376361e-4f));
  q = fma4(q, g, dup(2.058403566479683e-3f));
  q = fma4(q, g, dup(-1.0081701911985874e-2f));
  q = fma4(q, g, dup(4.1577622294425964e-2f));
  q = fma4(q, g, dup(0.843104362487793f));
  q = fma4(q, g, dup(2.638967752456665f));
  q = fma4(q, g, dup(1.8496055603027344f));
  const float32x4_t mid = with_sign_of(vsubq_f32(dup(1.0f), exp4(vnegq_f32(q))), y);
  const float32x4_t far = with_sign_of(dup(1.0f), y);
  return vbslq_f32(small, near, vbslq_f32(below4, mid, far));
}

inline float32x4_t tanh4(float32x4_t x) {
  const float32x4_t a = vabsq_f32(x);
  const uint32x4_t small = vcltq_f32(a, dup(0.625f));  // NaN goes the far way
  const float32x4_t e = exp4(vmulq_f32(dup(2.0f), a));
  const float32x4_t far =
      with_sign_of(vsubq_f32(dup(1.0f), vdivq_f32(dup(2.0f), vaddq_f32(e, dup(1.0f)))), x);
  const float32x4_t s = vmulq_f32(x, x);
  float32x4_t p = dup(-0.005704987328499556f);
  p = fma4(p, s, dup(0.0206390880048275f));
  p = fma4(p, s, dup(-0.05373971536755562f));
  p = fma4(p, s, dup(0.13331441581249237f));
  p = fma4(p, s, dup(-0.3333328068256378f));
  const float32x4_t near = fma4(vmulq_f32(x, s), p, x);
  return vbslq_f32(small, near, far);
}

// The 16 partial sums of a row as four vectors (lanes 0..3, 4..7, 8..11, 12..15), combined by
// the fixed tree s_i = p_i + p_(i+8), t_i = s_i + s_(i+4), u_i = t_i + t_(i+2), u_0 + u_1.
inline float combine16(float32x4_t p0, float32x4_t p1, float32x4_t p2, float32x4_t p3) {
  const float32x4_t t = vaddq_f32(vaddq_f32(p0, p2), vaddq_f32(p1, p3));
  const float32x2_t u = vadd_f32(vget_low_f32(t), vget_high_f32(t));
  return vget_lane_f32(u, 0) + vget_lane_f32(u, 1);
}

}  // namespace
}  // namespace zelvor::neon
