#pragma once
// The SDOT-by-element register tile of the dot-product builds: R activation rows by 4L weight
// rows. One 16-byte load of a weight tile is 4 rows by 4 columns, one SDOT operand; one 16-byte
// activation load holds the 4-byte groups of 4 consecutive tiles, each selected by lane. For
// files built with the dot-product extension; static functions only (see arm_q8_frame.h).

#include <arm_neon.h>

#include "engine/kernels/arm_q8_frame.h"

namespace zelvor::arm {
namespace {

// One weight tile (columns 4u..4u+3 of the activation load) against every activation row.
template <int R, int L, int U>
inline void sdot_step(int32x4_t (&d)[R][L], const int8_t* t, const int8x16_t (&av)[R]) {
  int8x16_t w[L];
  for (int l = 0; l < L; ++l) w[l] = vld1q_s8(t + 64 * U + 16 * l);
  for (int r = 0; r < R; ++r) {
    for (int l = 0; l < L; ++l) d[r][l] = vdotq_laneq_s32(d[r][l], w[l], av[r], U);
  }
}

// Rows i..i+R-1 against weight rows j..j+4L-1 (within one 16-row group), every block; kBlock
// is the block size when fixed at compile time, else 0.
template <int R, int L, uint32_t kBlock>
void sdot_tile(const Product& p, const Q8Rows& act, uint32_t i, uint32_t j) {
  const uint32_t cols = act.cols, block = kBlock ? kBlock : act.block, blocks = cols / block;
  const int8_t* g = p.rows_at(j, cols);
  const int8_t* a[R];
  const float* s[R];
  float32x4_t f[R][L];
  for (int r = 0; r < R; ++r) {
    a[r] = act.data + size_t(i + r) * cols;
    s[r] = act.scales + size_t(i + r) * blocks;
    for (int l = 0; l < L; ++l) f[r][l] = vdupq_n_f32(0.0f);
  }
  for (uint32_t b = 0; b < blocks; ++b) {
    int32x4_t d[R][L];
    for (int r = 0; r < R; ++r) {
      for (int l = 0; l < L; ++l) d[r][l] = vdupq_n_s32(0);
    }
    for (uint32_t q = b * block; q < (b + 1) * block; q += 16) {
      int8x16_t av[R];
      for (int r = 0; r < R; ++r) av[r] = vld1q_s8(a[r] + q);
      const int8_t* t = g + size_t(q / 4) * 64;
      sdot_step<R, L, 0>(d, t, av);
      sdot_step<R, L, 1>(d, t, av);
      sdot_step<R, L, 2>(d, t, av);
      sdot_step<R, L, 3>(d, t, av);
    }
    for (int r = 0; r < R; ++r) {
      for (int l = 0; l < L; ++l) f[r][l] = add_block(f[r][l], d[r][l], s[r][b]);
    }
  }
  for (int r = 0; r < R; ++r) {
    for (int l = 0; l < L; ++l) p.finish(i + r, j + 4 * l, f[r][l]);
  }
}

}  // namespace
}  // namespace zelvor::arm
