/*
 * Two scalar convolutions that treat positions outside the input as zero by skipping their taps.
 * dwconv_silu filters each column over time, and conv2d_s2 applies 3x3 filters with stride 2 to a
 * window of rows. Both add products one at a time with fma in ascending tap order, which fixes the
 * rounding of the result.
 */
#include <cmath>

#include "engine/kernels/ref.h"

namespace zelvor::ref {

void dwconv_silu(float* out, size_t out_stride, const float* in, size_t in_stride, uint32_t t,
                 uint32_t h, const float* weights, const float* bias, uint32_t l) {
  const int64_t half = l / 2;
  for (uint32_t f = 0; f < t; ++f) {
    for (uint32_t j = 0; j < h; ++j) {
      float acc = 0.0f;
      for (uint32_t tap = 0; tap < l; ++tap) {
        // Signed arithmetic lets u go below zero: with l = 5, frame 0 covers u = -2 to 2 and skips
        // the first two taps.
        const int64_t u = int64_t(f) - half + tap;
        if (u < 0 || u >= int64_t(t)) continue;
        acc = std::fma(weights[size_t(j) * l + tap], in[size_t(u) * in_stride + j], acc);
      }
      acc = acc + bias[j];
      out[f * out_stride + j] = acc * sigmoid(acc);
    }
  }
}

void conv2d_s2(float* out, const float* in, uint32_t first_row_held, uint32_t in_rows,
               uint32_t in_cols, uint32_t channels, bool depthwise, const float* weights,
               const float* bias, bool relu, uint32_t first_out_row, uint32_t end_out_row) {
  // Rounds up, so 5 input columns give 3 outputs, centred on columns 0, 2 and 4.
  const uint32_t out_cols = (in_cols + 1) / 2;
  // Depthwise input interleaves its channels, one per filter; otherwise a single input channel
  // feeds every filter.
  const size_t pixel = depthwise ? channels : 1;
  for (uint32_t i = first_out_row; i < end_out_row; ++i) {
    float* o = out + size_t(i - first_out_row) * out_cols * channels;
    for (uint32_t j = 0; j < out_cols; ++j) {
      for (uint32_t k = 0; k < channels; ++k) {
        const uint32_t kin = depthwise ? k : 0;
        const float* w = weights + size_t(k) * 9;
        float acc = 0.0f;
        for (int dr = -1; dr <= 1; ++dr) {
          const int64_t r = int64_t(2) * i + dr;
          if (r < 0 || r >= int64_t(in_rows)) continue;
          for (int dc = -1; dc <= 1; ++dc) {
            const int64_t q = int64_t(2) * j + dc;
            if (q < 0 || q >= int64_t(in_cols)) continue;
            // The buffer starts at row first_row_held, so no row before it may be needed: output
            // row 4 reads input rows 7 to 9.
            const float x = in[pixel * (size_t(r - first_row_held) * in_cols + size_t(q)) + kin];
            acc = std::fma(x, w[(dr + 1) * 3 + (dc + 1)], acc);
          }
        }
        float v = acc + bias[k];
        if (relu) v = v > 0.0f ? v : 0.0f;
        o[size_t(j) * channels + k] = v;
      }
    }
  }
}

}  // namespace zelvor::ref
