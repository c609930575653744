// The float product of the ARM64 builds: R input rows against one 16-output panel, four
// vectors of four outputs per row, one fused multiply-add per input column in order.
#if defined(__aarch64__)

#include <arm_neon.h>

#include "engine/kernels/arm_backends.h"

namespace zelvor::neon {

namespace {

template <int R>
void f32_tile(float* out, size_t out_stride, const float* panel, uint32_t k, const float* in,
              size_t in_stride, const float* addend, size_t addend_stride, bool relu) {
  float32x4_t acc[R][4];
  for (int r = 0; r < R; ++r) {
    for (int v = 0; v < 4; ++v) acc[r][v] = vdupq_n_f32(0.0f);
  }
  for (uint32_t kk = 0; kk < k; ++kk) {
    float32x4_t w[4];
    for (int v = 0; v < 4; ++v) w[v] = vld1q_f32(panel + kk * 16 + 4 * v);
    for (int r = 0; r < R; ++r) {
      const float x = in[r * in_stride + kk];
      for (int v = 0; v < 4; ++v) acc[r][v] = vfmaq_n_f32(acc[r][v], w[v], x);
    }
  }
  const float32x4_t zero = vdupq_n_f32(0.0f);
  for (int r = 0; r < R; ++r) {
    for (int v = 0; v < 4; ++v) {
      // Without an addend the sum still adds +0, which turns -0 into +0 as the reference does.
      const float32x4_t a = addend ? vld1q_f32(addend + r * addend_stride + 4 * v) : zero;
      float32x4_t y = vaddq_f32(acc[r][v], a);
      if (relu) y = vbslq_f32(vcgtq_f32(y, zero), y, zero);  // NaN and -0 give +0
      vst1q_f32(out + r * out_stride + 4 * v, y);
    }
  }
}

}  // namespace

void matmul_f32(float* out, size_t out_stride, const float* panels, size_t panel_stride,
                uint32_t n, uint32_t k, const float* in, size_t in_stride, uint32_t m,
                const float* addend, size_t addend_stride, bool relu) {
  if (m == 0 || n < 16) return;
  for (uint32_t p = 0; p < n / 16; ++p) {
    const float* panel = panels + size_t(p) * 16 * panel_stride;
    auto add_at = [&](uint32_t row) {
      return addend ? addend + row * addend_stride + p * 16 : nullptr;
    };
    uint32_t i = 0;
    for (; i + 4 <= m; i += 4) {
      f32_tile<4>(out + i * out_stride + p * 16, out_stride, panel, k, in + i * in_stride,
                  in_stride, add_at(i), addend_stride, relu);
    }
    for (; i < m; ++i) {
      f32_tile<1>(out + i * out_stride + p * 16, out_stride, panel, k, in + i * in_stride,
                  in_stride, add_at(i), addend_stride, relu);
    }
  }
}

}  // namespace zelvor::neon

#endif
