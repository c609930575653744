// Convolutions of the ARM64 builds, four channels at a time.
#if defined(__aarch64__)

#include <cmath>

#include "engine/kernels/arm_backends.h"
#include "engine/kernels/neon_math.h"
#include "engine/kernels/ref.h"

namespace zelvor::neon {

namespace {

// Lane c = weights[c x step] for c < 4: one tap of four channels.
inline float32x4_t gather4(const float* weights, size_t step) {
  // Advanced SIMD has no gather load, so the four values go through a small array.
  const float w[4] = {weights[0], weights[step], weights[2 * step], weights[3 * step]};
  return vld1q_f32(w);
}

}  // namespace

// Handles four channels over all frames before moving on, so their taps are gathered just once.
// out must not overlap in: a later frame reads input frames before its own, which would already be
// overwritten.
void dwconv_silu(float* out, size_t out_stride, const float* in, size_t in_stride, uint32_t t,
                 uint32_t h, const float* weights, const float* bias, uint32_t l) {
  constexpr uint32_t kMostTaps = 64;
  // w has room for 64 taps, so longer filters go to the reference.
  if (l > kMostTaps) {
    ref::dwconv_silu(out, out_stride, in, in_stride, t, h, weights, bias, l);
    return;
  }
  const int64_t half = l / 2;
  uint32_t j = 0;
  for (; j + 4 <= h; j += 4) {
    float32x4_t w[kMostTaps];
    for (uint32_t tap = 0; tap < l; ++tap) w[tap] = gather4(weights + size_t(j) * l + tap, l);
    const float32x4_t b = vld1q_f32(bias + j);
    for (uint32_t f = 0; f < t; ++f) {
      float32x4_t acc = dup(0.0f);
      for (uint32_t tap = 0; tap < l; ++tap) {
        // Signed, because the window reaches before frame 0. With l = 5, frame 1 looks at frames
        // -1 to 3 and the first is skipped, which counts it as zero. An even l leans back: l = 4
        // covers f - 2 to f + 1.
        const int64_t u = int64_t(f) - half + tap;
        if (u < 0 || u >= int64_t(t)) continue;
        // The taps are added in rising order. Another order could round differently and lose the
        // bit-for-bit match between backends.
        acc = fma4(w[tap], vld1q_f32(in + size_t(u) * in_stride + j), acc);
      }
      acc = vaddq_f32(acc, b);
      vst1q_f32(out + f * out_stride + j, vmulq_f32(acc, sigmoid4(acc)));
    }
  }
  // With h = 10 the vector loop stops at j = 8 and two channels remain; their weights start at 8 *
  // l, since each channel's taps lie together.
  if (j < h) {
    // The last channels: the reference on a narrower view.
    ref::dwconv_silu(out + j, out_stride, in + j, in_stride, t, h - j, weights + size_t(j) * l,
                     bias + j, l);
  }
}

// A 3 x 3 filter with stride 2, centred on input (2i, 2j), with positions outside the input
// counted as zero. For 5 input columns there are 3 output columns, and the last looks at columns
// 3, 4 and the missing 5.
void conv2d_s2(float* out, const float* in, uint32_t first_row_held, uint32_t in_rows,
               uint32_t in_cols, uint32_t channels, bool depthwise, const float* weights,
               const float* bias, bool relu, uint32_t first_out_row, uint32_t end_out_row) {
  const uint32_t out_cols = (in_cols + 1) / 2;
  // A depthwise input holds channels floats per pixel, one for each filter. Otherwise the input
  // has a single channel, and its value is spread over all four lanes.
  const size_t pixel = depthwise ? channels : 1;
  const uint32_t vec_channels = channels / 4 * 4;
  const float32x4_t zero = dup(0.0f);
  for (uint32_t k = 0; k < vec_channels; k += 4) {
    float32x4_t w[9];
    for (int tap = 0; tap < 9; ++tap) w[tap] = gather4(weights + size_t(k) * 9 + tap, 9);
    const float32x4_t b = vld1q_f32(bias + k);
    for (uint32_t i = first_out_row; i < end_out_row; ++i) {
      float* o = out + size_t(i - first_out_row) * out_cols * channels;
      for (uint32_t j = 0; j < out_cols; ++j) {
        float32x4_t acc = zero;
        for (int dr = -1; dr <= 1; ++dr) {
          const int64_t r = int64_t(2) * i + dr;
          if (r < 0 || r >= int64_t(in_rows)) continue;
          for (int dc = -1; dc <= 1; ++dc) {
            const int64_t q = int64_t(2) * j + dc;
            if (q < 0 || q >= int64_t(in_cols)) continue;
            // r counts from the top of the whole input, so the held rows must start no later than
            // the first one needed: output row 4 needs input row 7.
            const float* x = in + pixel * (size_t(r - first_row_held) * in_cols + size_t(q));
            const float32x4_t xv = depthwise ? vld1q_f32(x + k) : dup(*x);
            acc = fma4(xv, w[(dr + 1) * 3 + (dc + 1)], acc);
          }
        }
        float32x4_t v = vaddq_f32(acc, b);
        if (relu) v = vbslq_f32(vcgtq_f32(v, zero), v, zero);  // NaN and -0 become +0
        vst1q_f32(o + size_t(j) * channels + k, v);
      }
    }
  }
  if (vec_channels == channels) return;
  // The last channels one at a time, as the reference does them.
  for (uint32_t i = first_out_row; i < end_out_row; ++i) {
    float* o = out + size_t(i - first_out_row) * out_cols * channels;
    for (uint32_t j = 0; j < out_cols; ++j) {
      for (uint32_t k = vec_channels; k < channels; ++k) {
        const float* w = weights + size_t(k) * 9;
        float acc = 0.0f;
        for (int dr = -1; dr <= 1; ++dr) {
          const int64_t r = int64_t(2) * i + dr;
          if (r < 0 || r >= int64_t(in_rows)) continue;
          for (int dc = -1; dc <= 1; ++dc) {
            const int64_t q = int64_t(2) * j + dc;
            if (q < 0 || q >= int64_t(in_cols)) continue;
            const float x = in[pixel * (size_t(r - first_row_held) * in_cols + size_t(q)) +
                               (depthwise ? k : 0)];
            // std::fma rounds once; a separate multiply and add could differ from it in the last
            // bit.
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

}  // namespace zelvor::neon

#endif
