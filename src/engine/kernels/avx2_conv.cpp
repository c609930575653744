// Convolutions and the LSTM step of the x86-64 builds, eight channels at a time.
#if defined(__x86_64__)

#include <cmath>

#include "engine/kernels/avx2_math.h"
#include "engine/kernels/ref.h"
#include "engine/kernels/x86_backends.h"

namespace zelvor::avx2 {

namespace {

// Runs a 3x3 stride-2 convolution over a range of output rows and one LSTM step, eight channels or
// units per vector. The vector loops come first and leave any remainder to scalar loops that
// follow the same formulas through the scalar approximations, of which the sigmoid here is one.
// The convolution keeps no state between calls, so an image can be processed in row ranges, while
// the LSTM step carries its state in the caller's h and c arrays.
float sigmoid1(float x) { return 1.0f / (exp_approx(-x) + 1.0f); }

}  // namespace

void conv2d_s2(float* out, const float* in, uint32_t first_row_held, uint32_t in_rows,
               uint32_t in_cols, uint32_t channels, bool depthwise, const float* weights,
               const float* bias, bool relu, uint32_t first_out_row, uint32_t end_out_row) {
  // Rounds up because centres sit on even columns: 5 input columns give 3 outputs, centred on 0, 2
  // and 4.
  const uint32_t out_cols = (in_cols + 1) / 2;
  // A depthwise input interleaves its channels per pixel; otherwise the input has one value per
  // pixel, which feeds every output channel.
  const size_t pixel = depthwise ? channels : 1;
  const uint32_t vec_channels = channels / 8 * 8;
  // Each channel's 9 taps are contiguous, so the same tap of eight neighbouring channels lies 9
  // floats apart.
  const __m256i nine = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                          _mm256_set1_epi32(9));
  for (uint32_t k = 0; k < vec_channels; k += 8) {
    __m256 w[9];
    for (int tap = 0; tap < 9; ++tap) w[tap] = _mm256_i32gather_ps(weights + size_t(k) * 9 + tap, nine, 4);
    const __m256 b = _mm256_loadu_ps(bias + k);
    for (uint32_t i = first_out_row; i < end_out_row; ++i) {
      float* o = out + size_t(i - first_out_row) * out_cols * channels;
      for (uint32_t j = 0; j < out_cols; ++j) {
        __m256 acc = _mm256_setzero_ps();
        for (int dr = -1; dr <= 1; ++dr) {
          const int64_t r = int64_t(2) * i + dr;
          // Taps outside the image are skipped, which equals zero padding. The test uses the full
          // image height, not the rows held in memory.
          if (r < 0 || r >= int64_t(in_rows)) continue;
          for (int dc = -1; dc <= 1; ++dc) {
            const int64_t q = int64_t(2) * j + dc;
            if (q < 0 || q >= int64_t(in_cols)) continue;
            // The buffer starts at image row first_row_held, so it must hold every in-range row
            // from 2 * first_out_row - 1 on.
            const float* x = in + pixel * (size_t(r - first_row_held) * in_cols + size_t(q));
            const __m256 xv = depthwise ? _mm256_loadu_ps(x + k) : _mm256_broadcast_ss(x);
            acc = _mm256_fmadd_ps(xv, w[(dr + 1) * 3 + (dc + 1)], acc);
          }
        }
        __m256 v = _mm256_add_ps(acc, b);
        if (relu) v = _mm256_max_ps(v, _mm256_setzero_ps());  // NaN and -0 become +0
        _mm256_storeu_ps(o + size_t(j) * channels + k, v);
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

void lstm_cell(float* h, float* c, const float* gates, uint32_t n) {
  const float* gi = gates;
  const float* gf = gates + n;
  const float* gg = gates + 2 * size_t(n);
  const float* go = gates + 3 * size_t(n);
  uint32_t j = 0;
  for (; j + 8 <= n; j += 8) {
    // The gates come as four runs of n: input, forget, candidate, output. The old c must be read
    // here before the store below replaces it, and h is computed from the new c.
    const __m256 c_new = _mm256_add_ps(
        _mm256_mul_ps(sigmoid8(_mm256_loadu_ps(gi + j)), tanh8(_mm256_loadu_ps(gg + j))),
        _mm256_mul_ps(sigmoid8(_mm256_loadu_ps(gf + j)), _mm256_loadu_ps(c + j)));
    _mm256_storeu_ps(c + j, c_new);
    _mm256_storeu_ps(h + j, _mm256_mul_ps(sigmoid8(_mm256_loadu_ps(go + j)), tanh8(c_new)));
  }
  for (; j < n; ++j) {
    const float c_new = sigmoid1(gi[j]) * tanh_approx(gg[j]) + sigmoid1(gf[j]) * c[j];
    c[j] = c_new;
    h[j] = sigmoid1(go[j]) * tanh_approx(c_new);
  }
}

}  // namespace zelvor::avx2

#endif
