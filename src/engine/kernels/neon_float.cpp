// Row and element-wise float kernels and the quantizer of the ARM64 builds, four lanes at a
// time; every ARM64 build uses this one implementation.
#if defined(__aarch64__)

#include <cmath>
#include <cstring>

#include "engine/kernels/arm_backends.h"
#include "engine/kernels/neon_math.h"
#include "engine/kernels/ref.h"

namespace zelvor::neon {

namespace {

// 16-lane sum of f(x[j]) for j < n, where f4/f1 are the vector and scalar forms: four
// accumulators over 16 consecutive elements, the tail added lane by lane.
template <class F4, class F1>
float row_sum(const float* x, uint32_t n, F4 f4, F1 f1) {
  // Lane k sums elements k, k + 16, k + 32 and so on. That fixed grouping decides how the sum
  // rounds, so it must not follow the vector width.
  float32x4_t p0 = dup(0.0f), p1 = p0, p2 = p0, p3 = p0;
  uint32_t j = 0;
  for (; j + 16 <= n; j += 16) {
    p0 = vaddq_f32(p0, f4(vld1q_f32(x + j)));
    p1 = vaddq_f32(p1, f4(vld1q_f32(x + j + 4)));
    p2 = vaddq_f32(p2, f4(vld1q_f32(x + j + 8)));
    p3 = vaddq_f32(p3, f4(vld1q_f32(x + j + 12)));
  }
  if (j == n) return combine16(p0, p1, p2, p3);
  float p[16];
  vst1q_f32(p, p0);
  vst1q_f32(p + 4, p1);
  vst1q_f32(p + 8, p2);
  vst1q_f32(p + 12, p3);
  // j starts at a multiple of 16, so the tail fills the lanes from 0 as a further vector would:
  // with n = 20, elements 16 to 19 go to lanes 0 to 3.
  for (; j < n; ++j) p[j % 16] += f1(x[j]);
  return ref::combine16(p);
}

float32x4_t identity4(float32x4_t v) { return v; }
float identity1(float v) { return v; }

// The larger of v and m lane by lane, keeping m where v is not greater (so NaN never wins).
float32x4_t greater4(float32x4_t v, float32x4_t m) { return vbslq_f32(vcgtq_f32(v, m), v, m); }

}  // namespace

// Reads each row three times: for the mean, for the variance around it, and to write the result.
// Nothing is written before both sums are done, so out may be in itself if the strides are equal.
void layer_norm(float* out, size_t out_stride, const float* in, size_t in_stride, uint32_t rows,
                uint32_t n, const float* gain, const float* bias, float eps) {
  for (uint32_t i = 0; i < rows; ++i) {
    const float* x = in + i * in_stride;
    float* o = out + i * out_stride;
    const float mean = row_sum(x, n, identity4, identity1) / float(n);
    const float32x4_t mv = dup(mean);
    const float var = row_sum(
                          x, n,
                          [mv](float32x4_t v) {
                            const float32x4_t d = vsubq_f32(v, mv);
                            return vmulq_f32(d, d);
                          },
                          [mean](float v) {
                            const float d = v - mean;
                            return d * d;
                          }) /
                      float(n);
    // A positive eps keeps a constant row finite: with variance 0 and eps 1e-5, r is about 316 and
    // not infinite.
    const float r = 1.0f / std::sqrt(eps + var);
    const float32x4_t rv = dup(r);
    uint32_t j = 0;
    for (; j + 4 <= n; j += 4) {
      const float32x4_t d = vmulq_f32(vsubq_f32(vld1q_f32(x + j), mv), rv);
      vst1q_f32(o + j, vaddq_f32(vld1q_f32(bias + j), vmulq_f32(vld1q_f32(gain + j), d)));
    }
    // The brackets repeat the vector loop's order of operations, so a column's result does not
    // depend on which loop handles it.
    for (; j < n; ++j) o[j] = bias[j] + gain[j] * ((x[j] - mean) * r);
  }
}

// Subtracts the maximum before the exponential, so for finite values the largest exponent is 0 and
// large inputs do not overflow. With scale 1, a row of 1000 and 1000 becomes 0 and 0, then 1 and
// 1, then 0.5 and 0.5.
void softmax(float* row, uint32_t n, float scale) {
  if (n == 0) return;
  const float32x4_t sv = dup(scale);
  float32x4_t mv = dup(-INFINITY);
  uint32_t j = 0;
  for (; j + 4 <= n; j += 4) {
    const float32x4_t v = vmulq_f32(sv, vld1q_f32(row + j));
    vst1q_f32(row + j, v);
    mv = greater4(v, mv);
  }
  // Which of +0 and -0 ends up the maximum cannot change a result: exp of either is 1.
  float lanes[4];
  vst1q_f32(lanes, mv);
  float m = -INFINITY;
  // The same test as greater4, so a NaN is passed over here and in the tail as well.
  for (float v : lanes) m = v > m ? v : m;
  for (; j < n; ++j) {
    row[j] = scale * row[j];
    m = row[j] > m ? row[j] : m;
  }
  mv = dup(m);
  for (j = 0; j + 4 <= n; j += 4) vst1q_f32(row + j, exp4(vsubq_f32(vld1q_f32(row + j), mv)));
  for (; j < n; ++j) row[j] = exp_approx(row[j] - m);
  // The maximum itself contributes 1, so for finite input the sum is at least about 1 and the
  // division is harmless.
  const float q = 1.0f / row_sum(row, n, identity4, identity1);
  const float32x4_t qv = dup(q);
  for (j = 0; j + 4 <= n; j += 4) vst1q_f32(row + j, vmulq_f32(qv, vld1q_f32(row + j)));
  for (; j < n; ++j) row[j] = q * row[j];
}

void silu(float* x, size_t count) {
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const float32x4_t v = vld1q_f32(x + i);
    vst1q_f32(x + i, vmulq_f32(v, sigmoid4(v)));
  }
  for (; i < count; ++i) x[i] = x[i] * ref::sigmoid(x[i]);
}

// Computes x / 2 * (1 + erf(x / sqrt(2))), the erf form of gelu rather than its tanh
// approximation. The scalar tail groups the factors in the same way.
void gelu(float* x, size_t count) {
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const float32x4_t v = vld1q_f32(x + i);
    const float32x4_t e = erf4(vmulq_f32(v, dup(0.70710677f)));
    vst1q_f32(x + i, vmulq_f32(vmulq_f32(v, dup(0.5f)), vaddq_f32(e, dup(1.0f))));
  }
  for (; i < count; ++i) x[i] = (x[i] * 0.5f) * (erf_approx(x[i] * 0.70710677f) + 1.0f);
}

void glu(float* out, size_t out_stride, const float* in, size_t in_stride, uint32_t rows,
         uint32_t n) {
  for (uint32_t r = 0; r < rows; ++r) {
    const float* x = in + r * in_stride;
    float* o = out + r * out_stride;
    uint32_t j = 0;
    for (; j + 4 <= n; j += 4) {
      // The value and its gate are both loaded before the store, and later steps do not go back to
      // them.
      vst1q_f32(o + j, vmulq_f32(vld1q_f32(x + j), sigmoid4(vld1q_f32(x + n + j))));
    }
    for (; j < n; ++j) o[j] = x[j] * ref::sigmoid(x[n + j]);
  }
}

void lstm_cell(float* h, float* c, const float* gates, uint32_t n) {
  const float* gi = gates;
  const float* gf = gates + n;
  // Widened first, so that 2n and 3n cannot wrap in 32 bits.
  const float* gg = gates + 2 * size_t(n);
  const float* go = gates + 3 * size_t(n);
  uint32_t j = 0;
  for (; j + 4 <= n; j += 4) {
    // sigmoid(gi) weighs the new value tanh(gg), and sigmoid(gf) weighs what is kept of the old
    // cell.
    const float32x4_t c_new =
        vaddq_f32(vmulq_f32(sigmoid4(vld1q_f32(gi + j)), tanh4(vld1q_f32(gg + j))),
                  vmulq_f32(sigmoid4(vld1q_f32(gf + j)), vld1q_f32(c + j)));
    vst1q_f32(c + j, c_new);
    // h is taken from the new cell value, so c_new must be complete first.
    vst1q_f32(h + j, vmulq_f32(sigmoid4(vld1q_f32(go + j)), tanh4(c_new)));
  }
  for (; j < n; ++j) {
    const float c_new = ref::sigmoid(gi[j]) * tanh_approx(gg[j]) + ref::sigmoid(gf[j]) * c[j];
    c[j] = c_new;
    h[j] = ref::sigmoid(go[j]) * tanh_approx(c_new);
  }
}

// Scales each block so that its largest magnitude becomes 127. With a maximum of 127 the scale is
// 1: 2.5 is stored as 2, 3.5 as 4 and -127 as -127; -128 does not occur.
void quantize_q8(const Q8Rows& dst, const float* src, size_t src_stride) {
  const uint32_t block = dst.block;
  if (block == 0 || block > dst.cols || dst.rows == 0) return;
  // The store below writes 16 bytes at a time and would run past the end of any other block size.
  if (block % 16 != 0) {
    ref::quantize_q8(dst, src, src_stride);
    return;
  }
  const uint32_t blocks = dst.cols / block;
  const float tiny = 0x1p-121f;
  for (uint32_t i = 0; i < dst.rows; ++i) {
    const float* x = src + i * src_stride;
    int8_t* q = dst.data + size_t(i) * dst.cols;
    float* scales = dst.scales + size_t(i) * blocks;
    for (uint32_t b = 0; b < blocks; ++b, x += block, q += block) {
      float32x4_t mv = dup(0.0f);
      uint32x4_t ordered = vdupq_n_u32(~0u);  // cleared in a lane that saw a NaN
      for (uint32_t j = 0; j < block; j += 4) {
        const float32x4_t v = vld1q_f32(x + j);
        // A NaN is not equal to itself, so its lane turns to 0 and stays so through the later
        // ANDs.
        ordered = vandq_u32(ordered, vceqq_f32(v, v));
        mv = vmaxq_f32(mv, vabsq_f32(v));
      }
      const float m = vmaxvq_f32(mv);
      // These blocks have no usable scale and are stored as zeros with scale 0. tiny also catches
      // an all-zero block, and it keeps 127 / m finite: at 2^-121 that is 127 * 2^121, just under
      // the float limit of 2^128.
      if (vminvq_u32(ordered) == 0 || std::isinf(m) || m < tiny) {
        scales[b] = 0.0f;
        std::memset(q, 0, block);
        continue;
      }
      scales[b] = m / 127.0f;
      const float32x4_t inv = dup(127.0f / m);
      for (uint32_t j = 0; j < block; j += 16) {
        // FCVTNS rounds to nearest, ties to even, as the reference's nearbyint; the narrowing
        // keeps the low byte of each result.
        int32x4_t v[4];
        for (int k = 0; k < 4; ++k) v[k] = vcvtnq_s32_f32(vmulq_f32(vld1q_f32(x + j + 4 * k), inv));
        const int16x8_t lo = vcombine_s16(vmovn_s32(v[0]), vmovn_s32(v[1]));
        const int16x8_t hi = vcombine_s16(vmovn_s32(v[2]), vmovn_s32(v[3]));
        // The rounded values lie within -127..127, so dropping the upper bytes loses nothing.
        vst1q_s8(q + j, vcombine_s8(vmovn_s16(lo), vmovn_s16(hi)));
      }
    }
  }
}

}  // namespace zelvor::neon

#endif
