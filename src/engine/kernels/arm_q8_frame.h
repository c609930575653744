#pragma once
// The frame every ARM64 int8 product shares: activation rows in chunks that stay in cache while
// the weights pass over them, and the last step (weight scale, bias, old value). Only static
// functions here: each file compiles them for its own instruction set, and none may leak into
// code another build runs.

#include <arm_neon.h>

#include "engine/kernels/kernels.h"

namespace zelvor::arm {
namespace {

// The arguments of one matmul_q8 call that every tile reads.
struct Product {
  float* out;
  size_t out_stride;
  const int8_t* weights;
  const float* wscale;
  const float* bias;
  bool accumulate;

  float* out_at(uint32_t i, uint32_t j) const { return out + i * out_stride + j; }
  // Weight row j (a multiple of 4) within its tiles: the first tile's 4 bytes of that row.
  const int8_t* rows_at(uint32_t j, uint32_t cols) const {
    return weights + size_t(j / 16) * 16 * cols + (j % 16) * 4;
  }
  // out[i][j..j+4) from the float accumulator of weight rows j..j+3.
  void finish(uint32_t i, uint32_t j, float32x4_t acc) const;
};

// Rows per chunk: budget / K rounded down to a multiple of 4, at least 4.
inline uint32_t chunk_rows(uint32_t budget, uint32_t cols) {
  const uint32_t r = budget / cols / 4 * 4;
  return r < 4 ? 4 : r;
}

// Rows [row0, row0 + rows) of the activations as a view of their own.
inline Q8Rows rows_view(const Q8Rows& act, uint32_t row0, uint32_t rows) {
  const uint32_t blocks = act.cols / act.block;
  return {act.data + size_t(row0) * act.cols, act.scales + size_t(row0) * blocks, act.cols,
          act.block, rows};
}

// Shapes the vector designs leave to the reference: blocks that are not whole steps of
// `step` columns, rows that are not whole groups of 16, and products without a block.
inline bool needs_reference(uint32_t n, const Q8Rows& act, uint32_t step) {
  return act.block == 0 || act.block % step != 0 || act.cols < act.block || n % 16 != 0;
}

// out[0..4) = weight scale x acc, + bias, + old value: the products' last step.
inline void finish4(float* out, float32x4_t acc, const float* wscale, const float* bias,
                    bool accumulate) {
  float32x4_t y = vmulq_f32(vld1q_f32(wscale), acc);
  if (bias) y = vaddq_f32(y, vld1q_f32(bias));
  if (accumulate) y = vaddq_f32(y, vld1q_f32(out));
  vst1q_f32(out, y);
}

inline void Product::finish(uint32_t i, uint32_t j, float32x4_t acc) const {
  finish4(out_at(i, j), acc, wscale + j, bias ? bias + j : nullptr, accumulate);
}

// One exact block dot product per lane, added into the float accumulator with the block scale.
inline float32x4_t add_block(float32x4_t acc, int32x4_t dots, float scale) {
  return vfmaq_f32(acc, vcvtq_f32_s32(dots), vdupq_n_f32(scale));
}

}  // namespace
}  // namespace zelvor::arm
