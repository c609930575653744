/*
 * Approximates exp, erf and tanh in single precision with polynomials evaluated by fused
 * multiply-add. The other two call exp_approx for larger arguments; near zero they use odd
 * polynomials instead, because subtracting two nearly equal numbers there would lose precision.
 */
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/kernels/kernels.h"

namespace zelvor {

float exp_approx(float x) {
  x = std::fmin(std::fmax(x, -87.0f), 88.0f);  // fmax/fmin drop a NaN: NaN becomes -87
  // n is the integer nearest to x / ln 2, so e^x = 2^n * e^r with a small r. For x = 1, n is 1 and
  // r about 0.307.
  const float n = std::nearbyint(x * 1.442695f);
  float r = std::fma(n, -0.693147182464599609375f, x);
  // The constant above is slightly larger than ln 2; this step gives back the difference.
  r = std::fma(n, 1.9046542121259336e-9f, r);
  float p = 0.0013836845755577087f;
  p = std::fma(p, r, 0.008374815806746483f);
  p = std::fma(p, r, 0.04166822507977486f);
  p = std::fma(p, r, 0.16666419804096222f);
  p = std::fma(p, r, 0.49999991059303284f);
  p = std::fma(p, r, 1.0f);
  p = std::fma(p, r, 1.0f);
  // The clamp keeps n within -126 to 127, so the exponent field stays between 1 and 254 and scale
  // is a normal float.
  const uint32_t bits = uint32_t(int32_t(n) + 127) << 23;
  float scale;
  std::memcpy(&scale, &bits, sizeof scale);
  return p * scale;
}

float erf_approx(float y) {
  const float a = std::fabs(y);
  if (a < 1.0f) {
    const float f = y * y;
    float p = 7.853861461626366e-5f;
    p = std::fma(p, f, -8.010193705558777e-4f);
    p = std::fma(p, f, 5.188327748328447e-3f);
    p = std::fma(p, f, -2.6853812858462334e-2f);
    p = std::fma(p, f, 0.1128358542919159f);
    p = std::fma(p, f, -0.3761262595653534f);
    p = std::fma(p, f, 0.12837916612625122f);
    return std::fma(y, p, y);
  }
  if (a < 4.0f) {
    const float f = a - 1.0f;
    float q = 1.0330425403992649e-8f;
    q = std::fma(q, f, -1.7793552160583204e-6f);
    q = std::fma(q, f, 3.376641689101234e-5f);
    q = std::fma(q, f, -3.226556582376361e-4f);
    q = std::fma(q, f, 2.058403566479683e-3f);
    q = std::fma(q, f, -1.0081701911985874e-2f);
    q = std::fma(q, f, 4.1577622294425964e-2f);
    q = std::fma(q, f, 0.843104362487793f);
    q = std::fma(q, f, 2.638967752456665f);
    q = std::fma(q, f, 1.8496055603027344f);
    // q approximates -ln(1 - erf(a)): at a = 1 it is 1.8496, which gives 0.8427.
    return std::copysign(1.0f - exp_approx(-q), y);
  }
  // From 4 on, erf rounds to 1 in float. A NaN also ends here and gives 1 with its sign.
  return std::copysign(1.0f, y);
}

float tanh_approx(float x) {
  const float a = std::fabs(x);
  if (!(a < 0.625f)) {  // NaN takes this branch too
    // Uses tanh(a) = 1 - 2 / (e^(2a) + 1) on the magnitude and restores the sign afterwards.
    return std::copysign(1.0f - 2.0f / (exp_approx(2.0f * a) + 1.0f), x);
  }
  const float s = x * x;
  float p = -0.005704987328499556f;
  p = std::fma(p, s, 0.0206390880048275f);
  p = std::fma(p, s, -0.05373971536755562f);
  p = std::fma(p, s, 0.13331441581249237f);
  p = std::fma(p, s, -0.3333328068256378f);
  return std::fma(x * s, p, x);
}

}  // namespace zelvor
