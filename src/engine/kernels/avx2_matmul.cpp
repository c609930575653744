// Matrix products of the AVX2 build.
#if defined(__x86_64__)

#include <immintrin.h>

#include "engine/kernels/ref.h"
#include "engine/kernels/x86_backends.h"

namespace zelvor::avx2 {

namespace {

// R input rows against one panel (16 outputs, two vectors): the k-loop of fused multiply-adds.
template <int R>
void f32_tile(float* out, size_t out_stride, const float* panel, uint32_t k, const float* in,
              size_t in_stride, const float* addend, size_t addend_stride, bool relu) {
  // The sums stay in registers-sized vectors for the whole k-loop and reach memory only at the
  // end, so with k = 0 the tile stores just the addend, or zeros.
  __m256 lo[R], hi[R];
  #pragma GCC unroll 8
  for (int r = 0; r < R; ++r) lo[r] = hi[r] = _mm256_setzero_ps();
  for (uint32_t kk = 0; kk < k; ++kk) {
    const __m256 p0 = _mm256_loadu_ps(panel + kk * 16);
    const __m256 p1 = _mm256_loadu_ps(panel + kk * 16 + 8);
    #pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
      // One input value is spread over all lanes and multiplied by its column of 16 weights, which
      // adds its share to 16 outputs at once.
      const __m256 x = _mm256_broadcast_ss(in + r * in_stride + kk);
      lo[r] = _mm256_fmadd_ps(p0, x, lo[r]);
      hi[r] = _mm256_fmadd_ps(p1, x, hi[r]);
    }
  }
  const __m256 zero = _mm256_setzero_ps();
  #pragma GCC unroll 8
  for (int r = 0; r < R; ++r) {
    __m256 a0 = zero, a1 = zero;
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
  if (m == 0 || n < 16) return;
  for (uint32_t p = 0; p < n / 16; ++p) {
    const float* panel = panels + size_t(p) * 16 * panel_stride;
    uint32_t i = 0;
    // The addend has the same shape as the output, so it is offset by row and by panel; null is
    // passed through rather than offset, because the tile tests for it.
    auto add_at = [&](uint32_t row) {
      return addend ? addend + row * addend_stride + p * 16 : nullptr;
    };
    for (; i + 4 <= m; i += 4) {
      f32_tile<4>(out + i * out_stride + p * 16, out_stride, panel, k, in + i * in_stride,
                  in_stride, add_at(i), addend_stride, relu);
    }
    for (; i < m; ++i) {
      f32_tile<1>(out + i * out_stride + p * 16, out_stride, panel, k, in + i * in_stride,
                  in_stride, add_at(i), addend_stride, relu);
    }
  }
}

namespace {

// Exact int8 block dot products with VPMADDUBSW, which multiplies unsigned by signed bytes and
// saturates pairs to 16 bits. Weights may hold -128, activations never do, so the unsigned
// side is |w| (at most 128) and the signed side a x sign(w) (within -127..127): a pair is at
// most 2 x 128 x 127 = 32512 and never saturates.
inline __m256i dot4(__m256i acc, __m256i w_abs, __m256i w, __m256i a) {
  // The sign of w moves onto a, and a zero weight zeroes its product. For w = -128 and a = 127 the
  // factors are 128 and -127, giving -16256, and two such products sum to -32512, which fits 16
  // bits. The multiply by ones then adds neighbouring pairs into 32-bit lanes, one per weight row.
  const __m256i pairs = _mm256_maddubs_epi16(w_abs, _mm256_sign_epi8(a, w));
  return _mm256_add_epi32(acc, _mm256_madd_epi16(pairs, _mm256_set1_epi16(1)));
}

// R activation rows against one 16-row weight group, every block in order.
template <int R>
void q8_tile(float* out, size_t out_stride, const int8_t* group, const float* wscale,
             const float* bias, const Q8Rows& act, uint32_t row0, bool accumulate) {
  const uint32_t cols = act.cols, block = act.block, blocks = cols / block;
  const int8_t* a[R];
  const float* s[R];
  #pragma GCC unroll 8
  for (int r = 0; r < R; ++r) {
    // Activation rows are packed with no gap, cols bytes each, and their scales with one float per
    // block.
    a[r] = act.data + size_t(row0 + r) * cols;
    s[r] = act.scales + size_t(row0 + r) * blocks;
  }
  __m256 f_lo[R], f_hi[R];
  #pragma GCC unroll 8
  for (int r = 0; r < R; ++r) f_lo[r] = f_hi[r] = _mm256_setzero_ps();
  for (uint32_t b = 0; b < blocks; ++b) {
    __m256i i_lo[R], i_hi[R];
    #pragma GCC unroll 8
    // Integer sums restart for every block because each block has its own activation scale and
    // can't be mixed with others before scaling.
    for (int r = 0; r < R; ++r) i_lo[r] = i_hi[r] = _mm256_setzero_si256();
    for (uint32_t q = b * block; q < (b + 1) * block; q += 4) {
      // A 64-byte tile holds 4 columns of 16 weight rows, 4 bytes per row: w0 covers rows 0 to 7
      // and w1 rows 8 to 15. Column q = 8 therefore starts at byte 128.
      const int8_t* tile = group + size_t(q / 4) * 64;
      const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tile));
      const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tile + 32));
      const __m256i w0a = _mm256_abs_epi8(w0), w1a = _mm256_abs_epi8(w1);
      #pragma GCC unroll 8
      for (int r = 0; r < R; ++r) {
        int32_t four;
        // Copies four activation bytes without assuming alignment. Repeated in every 32-bit lane,
        // they meet the matching four weights of each row.
        __builtin_memcpy(&four, a[r] + q, 4);
        const __m256i av = _mm256_set1_epi32(four);
        i_lo[r] = dot4(i_lo[r], w0a, w0, av);
        i_hi[r] = dot4(i_hi[r], w1a, w1, av);
      }
    }
    #pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
      const __m256 sc = _mm256_broadcast_ss(s[r] + b);
      // Block sums turn to float only here. Sums of 100 and 50 with scales 0.02 and 0.01 add up to
      // 2.5, which the weight scale multiplies at the end.
      f_lo[r] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(i_lo[r]), sc, f_lo[r]);
      f_hi[r] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(i_hi[r]), sc, f_hi[r]);
    }
  }
  const __m256 ws0 = _mm256_loadu_ps(wscale), ws1 = _mm256_loadu_ps(wscale + 8);
  #pragma GCC unroll 8
  for (int r = 0; r < R; ++r) {
    // out already points at this group's first column, so only the row is offset here.
    float* o = out + (row0 + r) * out_stride;
    // The order is weight scale, then bias, then the old output if accumulating. Changing it would
    // change the rounding, and the bias must not be scaled.
    __m256 y0 = _mm256_mul_ps(ws0, f_lo[r]), y1 = _mm256_mul_ps(ws1, f_hi[r]);
    if (bias) {
      y0 = _mm256_add_ps(y0, _mm256_loadu_ps(bias));
      y1 = _mm256_add_ps(y1, _mm256_loadu_ps(bias + 8));
    }
    if (accumulate) {
      y0 = _mm256_add_ps(y0, _mm256_loadu_ps(o));
      y1 = _mm256_add_ps(y1, _mm256_loadu_ps(o + 8));
    }
    _mm256_storeu_ps(o, y0);
    _mm256_storeu_ps(o + 8, y1);
  }
}

}  // namespace

void matmul_q8(float* out, size_t out_stride, const int8_t* weights, const float* weight_scales,
               const float* bias, uint32_t n, const Q8Rows& act, bool accumulate) {
  if (act.rows == 0 || n == 0) return;
  // The tile reads 4 columns and 16 weight rows at a time, so other shapes go to the reference.
  // The block == 0 test must come first, since the tile divides by the block size.
  if (act.block == 0 || act.block % 4 != 0 || act.cols < act.block || n % 16 != 0) {
    ref::matmul_q8(out, out_stride, weights, weight_scales, bias, n, act, accumulate);
    return;
  }
  // Activation rows in chunks that stay in cache while every weight group passes over them.
  const uint32_t chunk = 8;
  for (uint32_t c0 = 0; c0 < act.rows; c0 += chunk) {
    // Comparing the rows left avoids computing an end past act.rows: 11 rows give chunks 0 to 7
    // and 8 to 10, the second run as one pair and one single row.
    const uint32_t c1 = act.rows - c0 < chunk ? act.rows : c0 + chunk;
    for (uint32_t j0 = 0; j0 < n; j0 += 16) {
      // A group of 16 weight rows takes 16 x cols bytes, so with 64 columns the group at j0 = 32
      // starts at byte 2048.
      const int8_t* group = weights + size_t(j0) * act.cols;
      const float* bj = bias ? bias + j0 : nullptr;
      uint32_t i = c0;
      for (; i + 2 <= c1; i += 2) {
        q8_tile<2>(out + j0, out_stride, group, weight_scales + j0, bj, act, i, accumulate);
      }
      if (i < c1) q8_tile<1>(out + j0, out_stride, group, weight_scales + j0, bj, act, i, accumulate);
    }
  }
}

}  // namespace zelvor::avx2

#endif
