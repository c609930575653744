// The int8 product of the ARMv8.2 dot-product build: SDOT by element. One 16-byte load of a
// weight tile is 4 rows by 4 columns, one SDOT operand; a 16-byte activation load holds the
// 4-byte groups of 4 consecutive tiles, selected by lane. Register tile: 4 activation rows by
// 8 weight rows.
#if defined(__aarch64__)

#include <arm_neon.h>

#include "engine/kernels/arm_backends.h"
#include "engine/kernels/ref.h"

namespace zelvor::neon_dp {

namespace {

template <int R>
void tile(float* out, size_t out_stride, const int8_t* group, uint32_t half, const float* wscale,
          const float* bias, const Q8Rows& act, uint32_t row0, bool accumulate) {
  const uint32_t cols = act.cols, block = act.block, blocks = cols / block;
  float32x4_t f[R][2];
  for (int r = 0; r < R; ++r) f[r][0] = f[r][1] = vdupq_n_f32(0);
  const int8_t* a[R];
  for (int r = 0; r < R; ++r) a[r] = act.data + size_t(row0 + r) * cols;
  const int8_t* g = group + 32 * half;
  for (uint32_t b = 0; b < blocks; ++b) {
    int32x4_t d[R][2];
    for (int r = 0; r < R; ++r) d[r][0] = d[r][1] = vdupq_n_s32(0);
    for (uint32_t q = b * block; q < (b + 1) * block; q += 16) {
      int8x16_t av[R];
      for (int r = 0; r < R; ++r) av[r] = vld1q_s8(a[r] + q);
      const int8_t* t = g + size_t(q / 4) * 64;
#define ZV_TILE(u)                                                        \
  {                                                                       \
    const int8x16_t w0 = vld1q_s8(t + 64 * u), w1 = vld1q_s8(t + 64 * u + 16); \
    for (int r = 0; r < R; ++r) {                                         \
      d[r][0] = vdotq_laneq_s32(d[r][0], w0, av[r], u);                   \
      d[r][1] = vdotq_laneq_s32(d[r][1], w1, av[r], u);                   \
    }                                                                     \
  }
      ZV_TILE(0) ZV_TILE(1) ZV_TILE(2) ZV_TILE(3)
#undef ZV_TILE
    }
    for (int r = 0; r < R; ++r) {
      const float32x4_t sc = vdupq_n_f32(act.scales[size_t(row0 + r) * blocks + b]);
      f[r][0] = vfmaq_f32(f[r][0], vcvtq_f32_s32(d[r][0]), sc);
      f[r][1] = vfmaq_f32(f[r][1], vcvtq_f32_s32(d[r][1]), sc);
    }
  }
  for (int r = 0; r < R; ++r) {
    float* o = out + (row0 + r) * out_stride;
    for (int v = 0; v < 2; ++v) {
      float32x4_t y = vmulq_f32(vld1q_f32(wscale + 4 * v), f[r][v]);
      if (bias) y = vaddq_f32(y, vld1q_f32(bias + 4 * v));
      if (accumulate) y = vaddq_f32(y, vld1q_f32(o + 4 * v));
      vst1q_f32(o + 4 * v, y);
    }
  }
}

}  // namespace

void matmul_q8(float* out, size_t out_stride, const int8_t* weights, const float* weight_scales,
               const float* bias, uint32_t n, const Q8Rows& act, bool accumulate) {
  if (act.rows == 0 || n == 0) return;
  const uint32_t cols = act.cols, block = act.block;
  if (block == 0 || block % 16 != 0 || cols < block || n % 16 != 0) {
    ref::matmul_q8(out, out_stride, weights, weight_scales, bias, n, act, accumulate);
    return;
  }
  for (uint32_t j0 = 0; j0 < n; j0 += 16) {
    const int8_t* group = weights + size_t(j0) * cols;
    for (uint32_t half = 0; half < 2; ++half) {
      const uint32_t j = j0 + 8 * half;
      float* o = out + j;
      const float* bj = bias ? bias + j : nullptr;
      uint32_t i = 0;
      for (; i + 4 <= act.rows; i += 4) {
        tile<4>(o, out_stride, group, half, weight_scales + j, bj, act, i, accumulate);
      }
      for (; i < act.rows; ++i) {
        tile<1>(o, out_stride, group, half, weight_scales + j, bj, act, i, accumulate);
      }
    }
  }
}

}  // namespace zelvor::neon_dp

#endif
