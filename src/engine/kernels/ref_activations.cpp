/*
 * Scalar activation kernels built on the shared exp, erf and tanh approximations. silu and gelu
 * overwrite their input, while glu and lstm_cell combine several runs of values held side by side.
 */
#include "engine/kernels/ref.h"

namespace zelvor::ref {

void silu(float* x, size_t count) {
  for (size_t i = 0; i < count; ++i) x[i] = x[i] * sigmoid(x[i]);
}

void gelu(float* x, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    x[i] = (x[i] * 0.5f) * (erf_approx(x[i] * 0.70710677f) + 1.0f);
  }
}

// Each input row holds 2n values: the first n are scaled by the sigmoid of the second n.
void glu(float* out, size_t out_stride, const float* in, size_t in_stride, uint32_t rows,
         uint32_t n) {
  for (uint32_t i = 0; i < rows; ++i) {
    const float* x = in + i * in_stride;
    float* o = out + i * out_stride;
    for (uint32_t j = 0; j < n; ++j) o[j] = x[j] * sigmoid(x[n + j]);
  }
}

// gates holds four runs of n values: input, forget, candidate and output. The cell state is
// updated first because h is computed from the new one.
void lstm_cell(float* h, float* c, const float* gates, uint32_t n) {
  const float* gi = gates;
  const float* gf = gates + n;
  const float* gg = gates + 2 * size_t(n);
  const float* go = gates + 3 * size_t(n);
  for (uint32_t j = 0; j < n; ++j) {
    const float c_new = sigmoid(gi[j]) * tanh_approx(gg[j]) + sigmoid(gf[j]) * c[j];
    c[j] = c_new;
    h[j] = sigmoid(go[j]) * tanh_approx(c_new);
  }
}

}  // namespace zelvor::ref
