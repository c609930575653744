// The float matrix product of the AVX-512 build: a panel of 16 outputs is one register.
//
// Two 512-bit fused multiply-adds a cycle need 8 chains of 4 cycles; a tile of 8 input rows
// against 2 panels keeps 16, and loads 2 panel vectors and 8 broadcasts for 16 products,
// within the two vector loads a cycle (a broadcast folded into each product would need one
// load per product).
#if defined(__x86_64__)

#include <immintrin.h>

// GCC 12 warns inside its own header about an undefined pass-through operand.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "engine/kernels/x86_backends.h"

namespace zelvor::avx512 {

namespace {

struct F32Job {
  float* out;
  size_t out_stride;
  const float* panel;  // the first panel of the tile
  size_t panel_step;   // floats from one panel to the next
  uint32_t k;
  const float* in;
  size_t in_stride;
  const float* addend;
  size_t addend_stride;
  bool relu;
};

// R input rows from `row` against G panels: the k-loop of fused multiply-adds.
template <int R, int G>
void f32_tile(const F32Job& j, uint32_t row) {
  const float* in = j.in + row * j.in_stride;
  __m512 acc[R][G];
  #pragma GCC unroll 8
  for (int r = 0; r < R; ++r)
    #pragma GCC unroll 2
    for (int g = 0; g < G; ++g) acc[r][g] = _mm512_setzero_ps();
  for (uint32_t kk = 0; kk < j.k; ++kk) {
    __m512 p[G];
    #pragma GCC unroll 2
    for (int g = 0; g < G; ++g) p[g] = _mm512_loadu_ps(j.panel + g * j.panel_step + kk * 16);
    #pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
      const __m512 x = _mm512_set1_ps(in[r * j.in_stride + kk]);
      #pragma GCC unroll 2
      for (int g = 0; g < G; ++g) acc[r][g] = _mm512_fmadd_ps(p[g], x, acc[r][g]);
    }
  }
  const __m512 zero = _mm512_setzero_ps();
  #pragma GCC unroll 8
  for (int r = 0; r < R; ++r) {
    float* o = j.out + (row + r) * j.out_stride;
    const float* add = j.addend ? j.addend + (row + r) * j.addend_stride : nullptr;
    #pragma GCC unroll 2
    for (int g = 0; g < G; ++g) {
      // Adding zero when there is no addend turns -0 into +0, as the reference does.
      __m512 v = _mm512_add_ps(acc[r][g], add ? _mm512_loadu_ps(add + 16 * g) : zero);
      if (j.relu) v = _mm512_max_ps(v, zero);  // its second operand for NaN: NaN becomes 0
      _mm512_storeu_ps(o + 16 * g, v);
    }
  }
}

// The last rows (fewer than 8) of a tile column.
template <int G, int R>
void f32_rest(const F32Job& j, uint32_t row, uint32_t rows) {
  if (rows == R) {
    f32_tile<R, G>(j, row);
  } else if constexpr (R > 1) {
    f32_rest<G, R - 1>(j, row, rows);
  }
}

template <int G>
void f32_rows(const F32Job& j, uint32_t m) {
  uint32_t i = 0;
  for (; i + 8 <= m; i += 8) f32_tile<8, G>(j, i);
  if (i < m) f32_rest<G, 7>(j, i, m - i);
}

}  // namespace

void matmul_f32(float* out, size_t out_stride, const float* panels, size_t panel_stride,
                uint32_t n, uint32_t k, const float* in, size_t in_stride, uint32_t m,
                const float* addend, size_t addend_stride, bool relu) {
  if (m == 0 || n < 16) return;
  const uint32_t count = n / 16;
  const size_t step = size_t(16) * panel_stride;
  uint32_t p = 0;
  for (; p + 2 <= count; p += 2) {
    const F32Job j{out + p * 16, out_stride, panels + p * step, step, k, in, in_stride,
                   addend ? addend + p * 16 : nullptr, addend_stride, relu};
    f32_rows<2>(j, m);
  }
  if (p < count) {
    const F32Job j{out + p * 16, out_stride, panels + p * step, step, k, in, in_stride,
                   addend ? addend + p * 16 : nullptr, addend_stride, relu};
    f32_rows<1>(j, m);
  }
}

}  // namespace zelvor::avx512

#endif
