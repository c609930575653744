// Row-wise kernels: layer_norm and softmax, both built on the shared 16-lane sum.
#include <cmath>

#include "engine/kernels/ref.h"

namespace zelvor::ref {

// Adds lanes 8 apart, then 4, 2 and 1, as halving a vector register would. Float addition is not
// associative, so another order could change the last bits.
float combine16(const float p[16]) {
  float s[8], t[4], u[2];
  for (int i = 0; i < 8; ++i) s[i] = p[i] + p[i + 8];
  for (int i = 0; i < 4; ++i) t[i] = s[i] + s[i + 4];
  for (int i = 0; i < 2; ++i) u[i] = t[i] + t[i + 2];
  return u[0] + u[1];
}

float sum16(const float* x, uint32_t n) {
  float p[16] = {};
  for (uint32_t j = 0; j < n; ++j) p[j % 16] += x[j];
  return combine16(p);
}

void layer_norm(float* out, size_t out_stride, const float* in, size_t in_stride, uint32_t rows,
                uint32_t n, const float* gain, const float* bias, float eps) {
  for (uint32_t i = 0; i < rows; ++i) {
    const float* x = in + i * in_stride;
    float* o = out + i * out_stride;
    const float mean = sum16(x, n) / float(n);
    float p[16] = {};
    for (uint32_t j = 0; j < n; ++j) {
      const float d = x[j] - mean;
      p[j % 16] += d * d;
    }
    const float var = combine16(p) / float(n);
    // The variance divides by n, not n - 1. Adding eps inside the root keeps r finite for a
    // constant row, whose variance is zero.
    const float r = 1.0f / std::sqrt(eps + var);
    for (uint32_t j = 0; j < n; ++j) o[j] = bias[j] + gain[j] * ((x[j] - mean) * r);
  }
}

// Works in place, and an empty row is left alone.
void softmax(float* row, uint32_t n, float scale) {
  if (n == 0) return;
  float m = -INFINITY;
  for (uint32_t j = 0; j < n; ++j) {
    row[j] = scale * row[j];
    m = row[j] > m ? row[j] : m;
  }
  // Subtracting the maximum leaves exponents of at most 0 without changing the ratios: 1000 and
  // 1001 become -1 and 0, where exponentiating them directly would overflow.
  for (uint32_t j = 0; j < n; ++j) row[j] = exp_approx(row[j] - m);
  const float q = 1.0f / sum16(row, n);
  for (uint32_t j = 0; j < n; ++j) row[j] = q * row[j];
}

}  // namespace zelvor::ref
