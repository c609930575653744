/*
 * Scalar matrix products over weights stored 16 outputs to a group. matmul_q8 sums int8 products
 * exactly in int32 within an activation block, then folds each block into a float accumulator with
 * that block's scale. matmul_f32 accumulates floats directly with fma. Both finish each output
 * with its optional additions, in a fixed order that determines the rounding.
 */
#include <cmath>

#include "engine/kernels/ref.h"

namespace zelvor::ref {

void matmul_q8(float* out, size_t out_stride, const int8_t* weights, const float* weight_scales,
               const float* bias, uint32_t n, const Q8Rows& act, bool accumulate) {
  if (act.rows == 0 || n == 0) return;
  const uint32_t cols = act.cols;
  const uint32_t block = act.block;
  // A zero block size gives no blocks instead of a division by zero; each output then starts from
  // a zero sum.
  const uint32_t blocks = block == 0 ? 0 : cols / block;
  const size_t group_bytes = size_t(16) * cols;
  for (uint32_t i = 0; i < act.rows; ++i) {
    const int8_t* a = act.data + size_t(i) * cols;
    const float* s = act.scales + size_t(i) * blocks;
    float* o = out + i * out_stride;
    // Weight rows 16 at a time: one group of the tiled layout, read tile by tile.
    for (uint32_t j0 = 0; j0 < n; j0 += 16) {
      const int8_t* group = weights + (j0 / 16) * group_bytes;
      // The last group may be partly wanted: n = 20 stores only 4 outputs from the second group,
      // but the loops below still read all 16 rows, so the weights must be padded to a full group.
      const uint32_t rows = n - j0 < 16 ? n - j0 : 16;
      float acc[16] = {};
      for (uint32_t b = 0; b < blocks; ++b) {
        int32_t d[16] = {};
        // Steps one tile at a time, 16 rows by 4 columns in 64 bytes, so block must be a multiple
        // of 4. Column 8 starts at byte 128 of its group.
        for (uint32_t q = b * block; q < (b + 1) * block; q += 4) {
          const int8_t* tile = group + size_t(q / 4) * 64;
          for (uint32_t r = 0; r < 16; ++r) {
            d[r] += int32_t(a[q]) * tile[r * 4] + int32_t(a[q + 1]) * tile[r * 4 + 1] +
                    int32_t(a[q + 2]) * tile[r * 4 + 2] + int32_t(a[q + 3]) * tile[r * 4 + 3];
          }
        }
        for (uint32_t r = 0; r < 16; ++r) acc[r] = std::fma(float(d[r]), s[b], acc[r]);
      }
      for (uint32_t r = 0; r < rows; ++r) {
        const uint32_t j = j0 + r;
        float y = weight_scales[j] * acc[r];
        if (bias) y = y + bias[j];
        // Reads the old output, so the caller must have filled it when accumulate is set.
        if (accumulate) y = y + o[j];
        o[j] = y;
      }
    }
  }
}

void matmul_f32(float* out, size_t out_stride, const float* panels, size_t panel_stride,
                uint32_t n, uint32_t k, const float* in, size_t in_stride, uint32_t m,
                const float* addend, size_t addend_stride, bool relu) {
  // Outputs are produced in whole panels of 16, so n should be a multiple of 16.
  if (m == 0 || n < 16) return;
  for (uint32_t i = 0; i < m; ++i) {
    const float* x = in + i * in_stride;
    for (uint32_t p = 0; p < n / 16; ++p) {
      // panel_stride counts rows of 16 floats and may exceed k, which lets a panel carry more rows
      // than are used.
      const float* panel = panels + size_t(p) * 16 * panel_stride;
      float acc[16] = {};
      for (uint32_t kk = 0; kk < k; ++kk) {
        for (int t = 0; t < 16; ++t) acc[t] = std::fma(panel[kk * 16 + t], x[kk], acc[t]);
      }
      float* o = out + i * out_stride + p * 16;
      for (int t = 0; t < 16; ++t) {
        float v = acc[t] + (addend ? addend[i * addend_stride + p * 16 + t] : 0.0f);
        // A NaN fails the comparison and becomes 0 here.
        if (relu) v = v > 0.0f ? v : 0.0f;
        o[t] = v;
      }
    }
  }
}

}  // namespace zelvor::ref
