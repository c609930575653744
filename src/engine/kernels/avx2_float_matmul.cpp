// The float matrix product of the x86 builds.
#if defined(__x86_64__)

#include <immintrin.h>

#include "engine/kernels/x86_backends.h"

namespace zelvor::avx2 {

namespace {

// R input rows against one panel (16 outputs, two vectors): the k-loop of fused multiply-adds.
template <int R>
void f32_tile(float* out, size_t out_stride, const float* panel, uint32_t k, const float* in,
              size_t in_stride, const float* addend, size_t addend_stride, bool relu) {
  // Each row has its own pair of accumulators, lo for outputs 0 to 7 and hi for 8 to 15, so the
  // rows share panel loads without affecting one another.
  __m256 lo[R], hi[R];
  #pragma GCC unroll 8
  for (int r = 0; r < R; ++r) lo[r] = hi[r] = _mm256_setzero_ps();
  for (uint32_t kk = 0; kk < k; ++kk) {
    // A panel stores 16 consecutive weights per input column, one for each output.
    const __m256 p0 = _mm256_loadu_ps(panel + kk * 16);
    const __m256 p1 = _mm256_loadu_ps(panel + kk * 16 + 8);
    #pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
      const __m256 x = _mm256_broadcast_ss(in + r * in_stride + kk);
      lo[r] = _mm256_fmadd_ps(p0, x, lo[r]);
      hi[r] = _mm256_fmadd_ps(p1, x, hi[r]);
    }
  }
  const __m256 zero = _mm256_setzero_ps();
  #pragma GCC unroll 8
  for (int r = 0; r < R; ++r) {
    __m256 a0 = zero, a1 = zero;
    // A null addend leaves zeros in place; otherwise it is added before the relu clamp, so it
    // takes part in the clamping.
    if (addend) {
      a0 = _mm256_loadu_ps(addend + r * addend_stride);
      a1 = _mm256_loadu_ps(addend + r * addend_stride + 8);
    }
    __m256 v0 = _mm256_add_ps(lo[r], a0), v1 = _mm256_add_ps(hi[r], a1);
    if (relu) {  // max_ps gives its second operand for NaN: NaN becomes 0
      v0 = _mm256_max_ps(v0, zero);
      v1 = _mm256_max_ps(v1, zero);
    }
    _mm256_storeu_ps(out + r * out_stride, v0);
    _mm256_storeu_ps(out + r * out_stride + 8, v1);
  }
}

}  // namespace

void matmul_f32(float* out, size_t out_stride, const float* panels, size_t panel_stride,
                uint32_t n, uint32_t k, const float* in, size_t in_stride, uint32_t m,
                const float* addend, size_t addend_stride, bool relu) {
  // Only whole panels of 16 outputs are computed: n = 40 runs two panels and leaves outputs 32 to
  // 39 untouched.
  if (m == 0 || n < 16) return;
  for (uint32_t p = 0; p < n / 16; ++p) {
    // panel_stride counts input columns, not floats, so it must be at least k for panels not to
    // overlap.
    const float* panel = panels + size_t(p) * 16 * panel_stride;
    uint32_t i = 0;
    auto add_at = [&](uint32_t row) {
      return addend ? addend + row * addend_stride + p * 16 : nullptr;
    };
    for (; i + 4 <= m; i += 4) {
      f32_tile<4>(out + i * out_stride + p * 16, out_stride, panel, k, in + i * in_stride,
                  in_stride, add_at(i), addend_stride, relu);
    }
    // The 0 to 3 rows left over run singly through the same tile and get the same arithmetic as
    // grouped rows.
    for (; i < m; ++i) {
      f32_tile<1>(out + i * out_stride + p * 16, out_stride, panel, k, in + i * in_stride,
                  in_stride, add_at(i), addend_stride, relu);
    }
  }
}

}  // namespace zelvor::avx2

#endif
