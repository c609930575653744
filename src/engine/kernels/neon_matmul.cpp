// The int8 product of the ARMv8.0 NEON build: widening multiplies (SMULL, SMLAL) pair two
// products in each 16-bit lane, which is exact because activations never hold -128 (two
// products of at most 128 x 127 fit), and SADALP accumulates the pairs into 32 bits.
#if defined(__aarch64__)

#include <arm_neon.h>

#include "engine/kernels/arm_backends.h"
#include "engine/kernels/ref.h"

namespace zelvor::neon {

namespace {

// One activation row against one 16-row weight group, every block in order.
void row_group(float* out, const int8_t* group, const float* wscale, const float* bias,
               const int8_t* a, const float* s, uint32_t block, uint32_t blocks, bool accumulate) {
  float32x4_t f[4] = {vdupq_n_f32(0), vdupq_n_f32(0), vdupq_n_f32(0), vdupq_n_f32(0)};
  for (uint32_t b = 0; b < blocks; ++b) {
    // acc[v] lanes: (row 4v c0+c1, row 4v c2+c3, row 4v+1 ..., ...) summed over the block.
    int32x4_t acc[8];
    for (int v = 0; v < 8; ++v) acc[v] = vdupq_n_s32(0);
    for (uint32_t q = b * block; q < (b + 1) * block; q += 8) {
      const int8_t* t0 = group + size_t(q / 4) * 64;
      const int8_t* t1 = t0 + 64;
      int32_t four0, four1;
      __builtin_memcpy(&four0, a + q, 4);
      __builtin_memcpy(&four1, a + q + 4, 4);
      const int8x8_t a0 = vreinterpret_s8_s32(vdup_n_s32(four0));
      const int8x8_t a1 = vreinterpret_s8_s32(vdup_n_s32(four1));
      for (int v = 0; v < 4; ++v) {
        const int8x16_t w0 = vld1q_s8(t0 + 16 * v), w1 = vld1q_s8(t1 + 16 * v);
        const int16x8_t lo = vmlal_s8(vmull_s8(vget_low_s8(w0), a0), vget_low_s8(w1), a1);
        const int16x8_t hi = vmlal_s8(vmull_s8(vget_high_s8(w0), a0), vget_high_s8(w1), a1);
        acc[2 * v] = vpadalq_s16(acc[2 * v], lo);
        acc[2 * v + 1] = vpadalq_s16(acc[2 * v + 1], hi);
      }
    }
    const float32x4_t sc = vdupq_n_f32(s[b]);
    for (int v = 0; v < 4; ++v) {
      const int32x4_t d = vpaddq_s32(acc[2 * v], acc[2 * v + 1]);  // rows 4v..4v+3
      f[v] = vfmaq_f32(f[v], vcvtq_f32_s32(d), sc);
    }
  }
  for (int v = 0; v < 4; ++v) {
    float32x4_t y = vmulq_f32(vld1q_f32(wscale + 4 * v), f[v]);
    if (bias) y = vaddq_f32(y, vld1q_f32(bias + 4 * v));
    if (accumulate) y = vaddq_f32(y, vld1q_f32(out + 4 * v));
    vst1q_f32(out + 4 * v, y);
  }
}

}  // namespace

void matmul_q8(float* out, size_t out_stride, const int8_t* weights, const float* weight_scales,
               const float* bias, uint32_t n, const Q8Rows& act, bool accumulate) {
  if (act.rows == 0 || n == 0) return;
  const uint32_t cols = act.cols, block = act.block;
  if (block == 0 || block % 8 != 0 || cols < block || n % 16 != 0) {
    ref::matmul_q8(out, out_stride, weights, weight_scales, bias, n, act, accumulate);
    return;
  }
  const uint32_t blocks = cols / block;
  for (uint32_t j0 = 0; j0 < n; j0 += 16) {
    const int8_t* group = weights + size_t(j0) * cols;
    for (uint32_t i = 0; i < act.rows; ++i) {
      row_group(out + i * out_stride + j0, group, weight_scales + j0, bias ? bias + j0 : nullptr,
                act.data + size_t(i) * cols, act.scales + size_t(i) * blocks, block, blocks,
                accumulate);
    }
  }
}

}  // namespace zelvor::neon

#endif
