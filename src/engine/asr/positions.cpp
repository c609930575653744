/*
 * Builds the sine and cosine table of relative positions in parallel. positions_compute splits the
 * rows into blocks of 16 that write separate parts of the output, and sincos_fixed reduces each
 * angle to a quarter turn and evaluates fixed polynomials.
 */
#include "engine/asr/positions.h"

#include <algorithm>
#include <cmath>

#include "engine/platform/thread_pool.h"

namespace zelvor {

void sincos_fixed(double theta, float* sine, float* cosine) {
  const double n = std::nearbyint(theta * 0.6366197723675814);  // ties to even by default
  // The remainder of a negative n is negative in C++; adding 4 fixes that: n = -1 gives quadrant
  // 3.
  const int64_t q = ((int64_t(n) % 4) + 4) % 4;
  // Pi/2 is subtracted in three parts, largest first, to keep digits that a single rounded
  // constant would lose.
  double g = theta + n * -1.5707963267341256;
  g = g + n * -6.077100506303966e-11;
  g = g + n * -2.0222662487959506e-21;
  const double f = g * g;
  double s = f * 2.8114572543455206e-15 + (-7.647163731819816e-13);
  for (const double c : {1.6059043836821613e-10, -2.505210838544172e-08, 2.7557319223985893e-06,
                         -0.0001984126984126984, 0.008333333333333333, -0.16666666666666666}) {
    s = s * f + c;
  }
  const double sin_g = g + (g * f) * s;
  double c = f * -1.5619206968586225e-16 + 4.779477332387385e-14;
  for (const double k : {-1.1470745597729725e-11, 2.08767569878681e-09, -2.755731922398589e-07,
                         2.48015873015873e-05, -0.001388888888888889, 0.041666666666666664,
                         -0.5}) {
    c = c * f + k;
  }
  const double cos_g = f * c + 1;
  const float sf = float(sin_g), cf = float(cos_g);
  switch (q) {
    case 0: *sine = sf, *cosine = cf; break;
    case 1: *sine = cf, *cosine = -sf; break;
    case 2: *sine = -sf, *cosine = -cf; break;
    default: *sine = -cf, *cosine = sf; break;
  }
}

void positions_compute(ThreadPool* pool, const float* freq, uint32_t d, uint32_t t8, float* out) {
  const uint32_t rows = 2 * t8 - 1;
  pool_run_each(pool, int((rows + 15) / 16), [&](int piece, int) {
    const uint32_t r0 = uint32_t(piece) * 16, r1 = std::min(rows, r0 + 16);
    for (uint32_t i = r0; i < r1; ++i) {
      // Signed arithmetic lets distances go below zero: t8 = 3 gives 2, 1, 0, -1, -2.
      const float r = float(int64_t(t8) - 1 - int64_t(i));
      float* row = out + size_t(i) * d;
      for (uint32_t k = 0; k < d / 2; ++k) {
        // The product is rounded to float before widening; computing it in double would change
        // table values.
        const float theta = freq[k] * r;
        sincos_fixed(double(theta), &row[2 * k], &row[2 * k + 1]);
      }
    }
  });
}

}  // namespace zelvor
