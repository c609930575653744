// The subsampling's 3 x 3 stride-2 convolution of the AVX-512 build, sixteen channels a
// register (the last ones under a mask); each output's taps are fused in the reference's order.
#if defined(__x86_64__)

#include <immintrin.h>

// GCC 12 warns inside its own header about an undefined pass-through operand.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "engine/kernels/x86_backends.h"

namespace zelvor::avx512 {

void conv2d_s2(float* out, const float* in, uint32_t first_row_held, uint32_t in_rows,
               uint32_t in_cols, uint32_t channels, bool depthwise, const float* weights,
               const float* bias, bool relu, uint32_t first_out_row, uint32_t end_out_row) {
  const uint32_t out_cols = (in_cols + 1) / 2;
  const size_t pixel = depthwise ? channels : 1;
  const __m512i nine = _mm512_mullo_epi32(
      _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
      _mm512_set1_epi32(9));
  for (uint32_t k = 0; k < channels; k += 16) {
    const __mmask16 m =
        channels - k >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (channels - k)) - 1);
    __m512 w[9];
    for (int tap = 0; tap < 9; ++tap) {
      w[tap] = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), m, nine,
                                        weights + size_t(k) * 9 + tap, 4);
    }
    const __m512 b = _mm512_maskz_loadu_ps(m, bias + k);
    for (uint32_t i = first_out_row; i < end_out_row; ++i) {
      float* o = out + size_t(i - first_out_row) * out_cols * channels;
      for (uint32_t j = 0; j < out_cols; ++j) {
        __m512 acc = _mm512_setzero_ps();
        for (int dr = -1; dr <= 1; ++dr) {
          const int64_t r = int64_t(2) * i + dr;
          if (r < 0 || r >= int64_t(in_rows)) continue;
          for (int dc = -1; dc <= 1; ++dc) {
            const int64_t q = int64_t(2) * j + dc;
            if (q < 0 || q >= int64_t(in_cols)) continue;
            const float* x = in + pixel * (size_t(r - first_row_held) * in_cols + size_t(q));
            const __m512 xv = depthwise ? _mm512_maskz_loadu_ps(m, x + k) : _mm512_set1_ps(*x);
            acc = _mm512_fmadd_ps(xv, w[(dr + 1) * 3 + (dc + 1)], acc);
          }
        }
        __m512 v = _mm512_add_ps(acc, b);
        if (relu) v = _mm512_max_ps(v, _mm512_setzero_ps());  // NaN and -0 become +0
        _mm512_mask_storeu_ps(o + size_t(j) * channels + k, m, v);
      }
    }
  }
}

}  // namespace zelvor::avx512

#endif
