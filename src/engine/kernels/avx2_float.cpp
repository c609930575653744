// Float kernels of the x86-64 builds, eight lanes at a time.
#if defined(__x86_64__)

#include <cmath>
#include <cstring>

#include "engine/kernels/avx2_math.h"
#include "engine/kernels/ref.h"
#include "engine/kernels/x86_backends.h"

namespace zelvor::avx2 {

namespace {

// Adds the 16 partial sums in the same tree as combine16, so a row with a tail is rounded in the
// same order as one without. With p = 0..15, s runs 8, 10 .. 22, t is 24, 28, 32, 36, u is 56, 64,
// and the result is 120.
float combine16_scalar(const float p[16]) {
  float s[8], t[4], u[2];
  for (int i = 0; i < 8; ++i) s[i] = p[i] + p[i + 8];
  for (int i = 0; i < 4; ++i) t[i] = s[i] + s[i + 4];
  for (int i = 0; i < 2; ++i) u[i] = t[i] + t[i + 2];
  return u[0] + u[1];
}

// 16-lane sum of f(x[j]) for j < n, where f8/f1 are the vector and scalar forms.
template <class F8, class F1>
float row_sum(const float* x, uint32_t n, F8 f8, F1 f1) {
  // lo holds partial sums 0..7 and hi 8..15; element j belongs to sum j % 16 whatever the row
  // length. An empty row gives 0.
  __m256 lo = _mm256_setzero_ps(), hi = _mm256_setzero_ps();
  uint32_t j = 0;
  for (; j + 16 <= n; j += 16) {
    lo = _mm256_add_ps(lo, f8(_mm256_loadu_ps(x + j)));
    hi = _mm256_add_ps(hi, f8(_mm256_loadu_ps(x + j + 8)));
  }
  if (j == n) return combine16(lo, hi);
  float p[16];
  _mm256_storeu_ps(p, lo);
  _mm256_storeu_ps(p + 8, hi);
  // The tail keeps the lane rule: with n = 20, elements 16..19 go into partial sums 0..3. Adding
  // them to the finished total instead would change the rounding.
  for (; j < n; ++j) p[j % 16] += f1(x[j]);
  return combine16_scalar(p);
}

float sigmoid1(float x) { return 1.0f / (exp_approx(-x) + 1.0f); }

}  // namespace

// Normalises each row by itself in three passes: mean, variance about that mean, then output. Both
// sums are complete before the row is written, so out may be the same rows as in, with the same
// stride.
void layer_norm(float* out, size_t out_stride, const float* in, size_t in_stride, uint32_t rows,
                uint32_t n, const float* gain, const float* bias, float eps) {
  for (uint32_t i = 0; i < rows; ++i) {
    const float* x = in + i * in_stride;
    float* o = out + i * out_stride;
    const float mean = row_sum(x, n, [](__m256 v) { return v; }, [](float v) { return v; }) /
                       float(n);
    const __m256 mv = set1(mean);
    // This is the population variance, divided by n and not n - 1: the row {1, 3} has mean 2 and
    // variance 1.
    const float var = row_sum(
                          x, n,
                          [mv](__m256 v) {
                            const __m256 d = _mm256_sub_ps(v, mv);
                            return _mm256_mul_ps(d, d);
                          },
                          [mean](float v) {
                            const float d = v - mean;
                            return d * d;
                          }) /
                      float(n);
    // eps is added inside the root, so a constant row, whose variance is 0, still has a finite
    // factor when eps is positive.
    const float r = 1.0f / std::sqrt(eps + var);
    const __m256 rv = set1(r);
    uint32_t j = 0;
    for (; j + 8 <= n; j += 8) {
      const __m256 d = _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(x + j), mv), rv);
      _mm256_storeu_ps(o + j, _mm256_add_ps(_mm256_loadu_ps(bias + j),
                                            _mm256_mul_ps(_mm256_loadu_ps(gain + j), d)));
    }
    for (; j < n; ++j) o[j] = bias[j] + gain[j] * ((x[j] - mean) * r);
  }
}

// Works in place: scales the row, subtracts its maximum, exponentiates and divides by the sum.
// With a finite maximum the largest exponent is 0, so exp cannot overflow and the sum cannot
// vanish.
void softmax(float* row, uint32_t n, float scale) {
  if (n == 0) return;
  const __m256 sv = set1(scale);
  __m256 mv = set1(-INFINITY);
  uint32_t j = 0;
  for (; j + 8 <= n; j += 8) {
    const __m256 v = _mm256_mul_ps(sv, _mm256_loadu_ps(row + j));
    _mm256_storeu_ps(row + j, v);
    mv = _mm256_max_ps(v, mv);  // a NaN value leaves the maximum alone
  }
  float lanes[8];
  _mm256_storeu_ps(lanes, mv);
  float m = -INFINITY;
  // The comparison is false for a NaN v, which keeps the old maximum as the vector step does;
  // swapping the operands and branches would let NaN in.
  for (float v : lanes) m = v > m ? v : m;
  for (; j < n; ++j) {
    row[j] = scale * row[j];
    m = row[j] > m ? row[j] : m;
  }
  mv = set1(m);
  for (j = 0; j + 8 <= n; j += 8) {
    // exp8 clamps at -87, so values far below the maximum end tiny but not zero. Eight values of
    // -infinity become NaN in the subtraction, then all exp(-87), and finish as 1/8 each.
    _mm256_storeu_ps(row + j, exp8(_mm256_sub_ps(_mm256_loadu_ps(row + j), mv)));
  }
  for (; j < n; ++j) row[j] = exp_approx(row[j] - m);
  const float q = 1.0f / row_sum(row, n, [](__m256 v) { return v; }, [](float v) { return v; });
  const __m256 qv = set1(q);
  for (j = 0; j + 8 <= n; j += 8) {
    _mm256_storeu_ps(row + j, _mm256_mul_ps(qv, _mm256_loadu_ps(row + j)));
  }
  for (; j < n; ++j) row[j] = q * row[j];
}

void silu(float* x, size_t count) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256 v = _mm256_loadu_ps(x + i);
    _mm256_storeu_ps(x + i, _mm256_mul_ps(v, sigmoid8(v)));
  }
  for (; i < count; ++i) x[i] = x[i] * sigmoid1(x[i]);
}

// The erf form of GELU, x / 2 * (1 + erf(x / sqrt 2)), in place; 0.70710677 is 1 / sqrt 2. For x =
// 1, erf gives about 0.683 and the result is about 0.841.
void gelu(float* x, size_t count) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256 v = _mm256_loadu_ps(x + i);
    const __m256 e = erf8(_mm256_mul_ps(v, set1(0.70710677f)));
    _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_mul_ps(v, set1(0.5f)),
                                          _mm256_add_ps(e, set1(1.0f))));
  }
  for (; i < count; ++i) x[i] = (x[i] * 0.5f) * (erf_approx(x[i] * 0.70710677f) + 1.0f);
}

// An input row holds 2n values: n to pass on, then their n gates. With n = 4, out[0] is x[0] *
// sigmoid(x[4]).
void glu(float* out, size_t out_stride, const float* in, size_t in_stride, uint32_t rows,
         uint32_t n) {
  for (uint32_t r = 0; r < rows; ++r) {
    const float* x = in + r * in_stride;
    float* o = out + r * out_stride;
    uint32_t j = 0;
    for (; j + 8 <= n; j += 8) {
      _mm256_storeu_ps(o + j, _mm256_mul_ps(_mm256_loadu_ps(x + j),
                                            sigmoid8(_mm256_loadu_ps(x + n + j))));
    }
    for (; j < n; ++j) o[j] = x[j] * sigmoid1(x[n + j]);
  }
}

namespace {

// `kFrames` consecutive frames whose taps all lie inside, `kVecs` x 8 channels: every sum takes
// its taps in order, as the reference does. wt holds tap k's weights at k * wt_stride.
template <int kFrames, int kVecs>
inline void dwconv_inside(float* out, size_t out_stride, const float* first, size_t in_stride,
                          const float* wt, size_t wt_stride, const float* bias, uint32_t l) {
  __m256 acc[kFrames][kVecs];
  #pragma GCC unroll 4
  for (int f = 0; f < kFrames; ++f)
    #pragma GCC unroll 4
    for (int v = 0; v < kVecs; ++v) acc[f][v] = _mm256_setzero_ps();
  for (uint32_t tap = 0; tap < l; ++tap, wt += wt_stride) {
    #pragma GCC unroll 4
    for (int v = 0; v < kVecs; ++v) {
      // The aligned load needs wt on a 32-byte boundary and wt_stride a multiple of 8; the
      // caller's table and its channel steps provide both.
      const __m256 w = _mm256_load_ps(wt + 8 * v);
      #pragma GCC unroll 4
      for (int f = 0; f < kFrames; ++f) {
        // Frame f reads input row f + tap, so one loaded weight vector serves every frame of the
        // step.
        acc[f][v] = _mm256_fmadd_ps(
            w, _mm256_loadu_ps(first + size_t(f + tap) * in_stride + 8 * v), acc[f][v]);
      }
    }
  }
  #pragma GCC unroll 4
  for (int v = 0; v < kVecs; ++v) {
    const __m256 b = _mm256_loadu_ps(bias + 8 * v);
    #pragma GCC unroll 4
    for (int f = 0; f < kFrames; ++f) {
      const __m256 x = _mm256_add_ps(acc[f][v], b);
      _mm256_storeu_ps(out + f * out_stride + 8 * v, _mm256_mul_ps(x, sigmoid8(x)));
    }
  }
}

}  // namespace

// Rows of the model's width lie 4 KB or more apart, so only a few of them share an L1 set: a
// pass over every frame for each eight channels found no row still in L1 and ran at half this
// rate. Here a piece of up to 64 channels goes frame by frame, two frames and a cache line's
// 16 channels at a step, the weights in a table of taps on the stack.
void dwconv_silu(float* out, size_t out_stride, const float* in, size_t in_stride, uint32_t t,
                 uint32_t h, const float* weights, const float* bias, uint32_t l) {
  // Bounds the weight table to 64 x 64 floats, 16 KB of stack; longer filters go to the reference.
  // out must not overlap in, since later frames still read earlier input rows.
  constexpr uint32_t kMostTaps = 64, kPiece = 64;
  if (l > kMostTaps) {
    ref::dwconv_silu(out, out_stride, in, in_stride, t, h, weights, bias, l);
    return;
  }
  // For l = 9 this is 4 taps on either side; for an even l = 4 it is 2 before and 1 after.
  const int64_t half = l / 2, right = int64_t(l) - 1 - half;  // taps before and past a frame
  const uint32_t whole = h / 8 * 8;
  alignas(32) float wt[kMostTaps * kPiece];
  for (uint32_t j0 = 0; j0 < whole; j0 += kPiece) {
    const uint32_t n = whole - j0 < kPiece ? whole - j0 : kPiece;
    for (uint32_t tap = 0; tap < l; ++tap) {
      // Turns weights stored channel by channel into rows of one tap each. The row length is n, a
      // multiple of 8, so every row starts aligned even in a short last piece.
      for (uint32_t c = 0; c < n; ++c) wt[tap * n + c] = weights[size_t(j0 + c) * l + tap];
    }
    const float* x = in + j0;
    float* y = out + j0;
    const float* b = bias + j0;
    auto edge_frame = [&](uint32_t f) {
      for (uint32_t c = 0; c < n; c += 8) {
        __m256 acc = _mm256_setzero_ps();
        for (uint32_t tap = 0; tap < l; ++tap) {
          const int64_t u = int64_t(f) - half + tap;
          // Taps outside the input are skipped, which equals padding with zero frames.
          if (u < 0 || u >= int64_t(t)) continue;
          acc = _mm256_fmadd_ps(_mm256_load_ps(wt + tap * n + c),
                                _mm256_loadu_ps(x + size_t(u) * in_stride + c), acc);
        }
        acc = _mm256_add_ps(acc, _mm256_loadu_ps(b + c));
        _mm256_storeu_ps(y + f * out_stride + c, _mm256_mul_ps(acc, sigmoid8(acc)));
      }
    };
    uint32_t f = 0;
    for (; f < t && f < uint32_t(half); ++f) edge_frame(f);
    // Both f and f + 1 must have all their taps inside. With t = 10 and l = 9, frames 4 and 5
    // qualify and the others are edge frames. A filter of no taps stays with edge_frame, which
    // then yields the activation of the bias alone.
    for (; l > 0 && int64_t(f) + 2 + right <= int64_t(t); f += 2) {
      const float* first = x + size_t(f - half) * in_stride;
      float* o = y + f * out_stride;
      uint32_t c = 0;
      for (; c + 16 <= n; c += 16) {
        dwconv_inside<2, 2>(o + c, out_stride, first + c, in_stride, wt + c, n, b + c, l);
      }
      // n is a multiple of 8, so after the steps of 16 either nothing or exactly 8 channels
      // remain.
      if (c < n) dwconv_inside<2, 1>(o + c, out_stride, first + c, in_stride, wt + c, n, b + c, l);
    }
    // Takes the right edge and also an inner frame left over from the pairs; there no tap is
    // skipped, so the result is the same.
    for (; f < t; ++f) edge_frame(f);
  }
  if (whole < h) {
    // The last channels: the reference on a narrower view.
    ref::dwconv_silu(out + whole, out_stride, in + whole, in_stride, t, h - whole,
                     weights + size_t(whole) * l, bias + whole, l);
  }
}

// Gives each block of a row its own scale, so that code * scale approximates the source. dst is
// const, but the arrays it points to are written.
void quantize_q8(const Q8Rows& dst, const float* src, size_t src_stride) {
  const uint32_t block = dst.block;
  if (block == 0 || block > dst.cols || dst.rows == 0) return;
  if (block % 16 != 0) {
    ref::quantize_q8(dst, src, src_stride);
    return;
  }
  const uint32_t blocks = dst.cols / block;
  // At 2^-121 the factor 127 / m is just under 2^128 and still a finite float; at half that value
  // it would overflow.
  const float tiny = 0x1p-121f;
  const __m256 abs_mask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  for (uint32_t i = 0; i < dst.rows; ++i) {
    const float* x = src + i * src_stride;
    int8_t* q = dst.data + size_t(i) * dst.cols;
    float* scales = dst.scales + size_t(i) * blocks;
    for (uint32_t b = 0; b < blocks; ++b, x += block, q += block) {
      __m256 mv = _mm256_setzero_ps();
      __m256 nan = _mm256_setzero_ps();
      for (uint32_t j = 0; j < block; j += 8) {
        const __m256 v = _mm256_loadu_ps(x + j);
        // NaN is recorded apart because max_ps returns its second operand on NaN, so a later value
        // would replace it in mv.
        nan = _mm256_or_ps(nan, _mm256_cmp_ps(v, v, _CMP_UNORD_Q));
        mv = _mm256_max_ps(mv, _mm256_and_ps(v, abs_mask));
      }
      float lanes[8];
      _mm256_storeu_ps(lanes, mv);
      float m = 0.0f;
      for (float v : lanes) m = v > m ? v : m;
      // A block with NaN or infinity, or with nothing large enough to scale, becomes zero codes
      // with scale 0 and so adds nothing to a product.
      if (_mm256_movemask_ps(nan) || std::isinf(m) || m < tiny) {
        scales[b] = 0.0f;
        std::memset(q, 0, block);
        continue;
      }
      // With a largest magnitude of 2.54 the scale is 0.02 and the inverse 50, so -1.0 becomes -50
      // and -2.54 becomes -127. Codes stay within -127..127.
      scales[b] = m / 127.0f;
      const __m256 inv = set1(127.0f / m);
      for (uint32_t j = 0; j < block; j += 16) {
        // Conversion rounds to nearest, ties to even, as the reference's nearbyint.
        const __m256i a = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(x + j), inv));
        const __m256i c = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(x + j + 8), inv));
        // The pack works within each 128-bit half, which leaves the groups of four interleaved;
        // the shuffle below restores column order.
        const __m256i w = _mm256_packs_epi32(a, c);  // lanes: a0-3 c0-3 | a4-7 c4-7
        const __m128i bytes = _mm_packs_epi16(_mm256_castsi256_si128(w),
                                              _mm256_extracti128_si256(w, 1));
        // bytes: a0-3 c0-3 a4-7 c4-7 -> a0-7 c0-7
        const __m128i ordered = _mm_shuffle_epi32(bytes, _MM_SHUFFLE(3, 1, 2, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q + j), ordered);
      }
    }
  }
}

}  // namespace zelvor::avx2

#endif
