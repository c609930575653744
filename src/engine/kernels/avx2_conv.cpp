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
  const uint32_t out_cols = (in_cols + 1) / 2;
  const size_t pixel = depthwise ? channels : 1;
  const uint32_t vec_channels = channels / 8 * 8;
  // Pixel by pixel, a block of channels at a time: the output pixel and, depthwise, the input
  // pixels are read and written whole, where a pass per eight channels over all the pixels
  // used a sliver of each cache line. The block's weights are laid out tap by tap for it.
  constexpr uint32_t kBlock = 256, kGroups = 8;
  alignas(32) float wt[9 * kBlock];
  for (uint32_t c0 = 0; c0 < vec_channels; c0 += kBlock) {
    const uint32_t nc = vec_channels - c0 < kBlock ? vec_channels - c0 : kBlock;
    for (int tap = 0; tap < 9; ++tap) {
      for (uint32_t k = 0; k < nc; ++k) wt[tap * kBlock + k] = weights[size_t(c0 + k) * 9 + tap];
    }
    for (uint32_t i = first_out_row; i < end_out_row; ++i) {
      float* o_row = out + size_t(i - first_out_row) * out_cols * channels + c0;
      for (uint32_t j = 0; j < out_cols; ++j) {
        // The taps inside the input, in the reference's order (rows, then columns).
        const float* x[9];
        int taps[9], n = 0;
        for (int dr = -1; dr <= 1; ++dr) {
          const int64_t r = int64_t(2) * i + dr;
          if (r < 0 || r >= int64_t(in_rows)) continue;
          for (int dc = -1; dc <= 1; ++dc) {
            const int64_t q = int64_t(2) * j + dc;
            if (q < 0 || q >= int64_t(in_cols)) continue;
            x[n] = in + pixel * (size_t(r - first_row_held) * in_cols + size_t(q)) +
                   (depthwise ? c0 : 0);
            taps[n++] = (dr + 1) * 3 + (dc + 1);
          }
        }
        float* o = o_row + size_t(j) * channels;
        // A sum's multiply-adds wait on each other; kGroups sums side by side keep both units
        // busy, each still taking its taps in order.
        uint32_t k = 0;
        for (; k + 8 * kGroups <= nc; k += 8 * kGroups) {
          __m256 acc[kGroups];
          #pragma GCC unroll 8
          for (uint32_t g = 0; g < kGroups; ++g) acc[g] = _mm256_setzero_ps();
          for (int t = 0; t < n; ++t) {
            const float* wk = wt + taps[t] * kBlock + k;
            if (depthwise) {
              #pragma GCC unroll 8
              for (uint32_t g = 0; g < kGroups; ++g) {
                acc[g] = _mm256_fmadd_ps(_mm256_loadu_ps(x[t] + k + 8 * g),
                                         _mm256_load_ps(wk + 8 * g), acc[g]);
              }
            } else {
              const __m256 xv = _mm256_broadcast_ss(x[t]);
              #pragma GCC unroll 8
              for (uint32_t g = 0; g < kGroups; ++g) {
                acc[g] = _mm256_fmadd_ps(xv, _mm256_load_ps(wk + 8 * g), acc[g]);
              }
            }
          }
          #pragma GCC unroll 8
          for (uint32_t g = 0; g < kGroups; ++g) {
            __m256 v = _mm256_add_ps(acc[g], _mm256_loadu_ps(bias + c0 + k + 8 * g));
            if (relu) v = _mm256_max_ps(v, _mm256_setzero_ps());  // NaN and -0 become +0
            _mm256_storeu_ps(o + k + 8 * g, v);
          }
        }
        for (; k < nc; k += 8) {
          __m256 acc = _mm256_setzero_ps();
          for (int t = 0; t < n; ++t) {
            const __m256 xv = depthwise ? _mm256_loadu_ps(x[t] + k) : _mm256_broadcast_ss(x[t]);
            acc = _mm256_fmadd_ps(xv, _mm256_load_ps(wt + taps[t] * kBlock + k), acc);
          }
          __m256 v = _mm256_add_ps(acc, _mm256_loadu_ps(bias + c0 + k));
          if (relu) v = _mm256_max_ps(v, _mm256_setzero_ps());
          _mm256_storeu_ps(o + k, v);
        }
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
