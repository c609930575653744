// The int8 product of the I8MM build: SMMLA multiplies a 2 x 8 activation operand (8-byte
// halves of two rows) by a 2 x 8 weight operand into 2 x 2 int32 sums. Weights are zipped
// into that form once per chunk (4-byte row pieces of two consecutive tiles) and kept in the
// thread's scratch. Register tile: 4 activation rows by 8 weight rows.
#if defined(__aarch64__)

#include <arm_neon.h>

#include "engine/kernels/arm_backends.h"
#include "engine/kernels/arm_smmla_frame.h"

namespace zelvor::neon_i8mm {

namespace {

using arm::Product;

alignas(16) thread_local int8_t tl_repacked[arm::kRepackedBytes];

// The 8 weight rows of tiles t, t + 64 (8 columns) as weight-row pairs (0,1) (2,3) (4,5) (6,7).
inline void repack(int8x16_t (&w)[4], const int8_t* t) {
  const int32x4_t a0 = vreinterpretq_s32_s8(vld1q_s8(t));
  const int32x4_t a1 = vreinterpretq_s32_s8(vld1q_s8(t + 16));
  const int32x4_t b0 = vreinterpretq_s32_s8(vld1q_s8(t + 64));
  const int32x4_t b1 = vreinterpretq_s32_s8(vld1q_s8(t + 80));
  w[0] = vreinterpretq_s8_s32(vzip1q_s32(a0, b0));
  w[1] = vreinterpretq_s8_s32(vzip2q_s32(a0, b0));
  w[2] = vreinterpretq_s8_s32(vzip1q_s32(a1, b1));
  w[3] = vreinterpretq_s8_s32(vzip2q_s32(a1, b1));
}

template <uint32_t kBlock>
struct Tiles {
  // Accumulator [pair][k] lanes: (row 2pair, row 2pair+1) x (weight rows 2k, 2k+1).
  template <int P, bool kPack>
  static void run(const Product& p, const Q8Rows& act, uint32_t i, uint32_t real, uint32_t j,
                  int8_t* scratch) {
    const uint32_t cols = act.cols, blocks = cols / kBlock;
    const int8_t* g = p.rows_at(j, cols);
    const int8_t* a[2 * P];
    const float* s[2 * P];
    for (uint32_t k = 0; k < 2 * P; ++k) {
      const uint32_t row = i + (k < real ? k : real - 1);
      a[k] = act.data + size_t(row) * cols;
      s[k] = act.scales + size_t(row) * blocks;
    }
    float32x4_t f[P][4];
    for (int pp = 0; pp < P; ++pp) {
      for (int k = 0; k < 4; ++k) f[pp][k] = vdupq_n_f32(0.0f);
    }
    const float32x4_t float_bias = vdupq_n_f32(arm::kFloatBias);
    for (uint32_t b = 0; b < blocks; ++b) {
      int32x4_t d[P][4];
      for (int pp = 0; pp < P; ++pp) {
        for (int k = 0; k < 4; ++k) d[pp][k] = vdupq_n_s32(arm::kFloatBiasBits);
      }
      for (uint32_t q = b * kBlock; q < (b + 1) * kBlock; q += 16) {
        int8x16_t op[2][P];  // columns q..q+7, then q+8..q+15
        for (int pp = 0; pp < P; ++pp) {
          const int64x2_t r0 = vreinterpretq_s64_s8(vld1q_s8(a[2 * pp] + q));
          const int64x2_t r1 = vreinterpretq_s64_s8(vld1q_s8(a[2 * pp + 1] + q));
          op[0][pp] = vreinterpretq_s8_s64(vzip1q_s64(r0, r1));
          op[1][pp] = vreinterpretq_s8_s64(vzip2q_s64(r0, r1));
        }
        for (int h = 0; h < 2; ++h) {
          int8_t* packed = scratch + size_t(q / 8 + h) * 64;
          int8x16_t w[4];
          if (kPack) {
            repack(w, g + size_t(q / 4 + 2 * h) * 64);
            for (int k = 0; k < 4; ++k) vst1q_s8(packed + 16 * k, w[k]);
          } else {
            for (int k = 0; k < 4; ++k) w[k] = vld1q_s8(packed + 16 * k);
          }
          for (int pp = 0; pp < P; ++pp) {
            for (int k = 0; k < 4; ++k) d[pp][k] = vmmlaq_s32(d[pp][k], op[h][pp], w[k]);
          }
        }
      }
      for (int pp = 0; pp < P; ++pp) {
        const float32x4_t sv =
            vcombine_f32(vdup_n_f32(s[2 * pp][b]), vdup_n_f32(s[2 * pp + 1][b]));
        for (int k = 0; k < 4; ++k) {
          const float32x4_t dots = vsubq_f32(vreinterpretq_f32_s32(d[pp][k]), float_bias);
          f[pp][k] = vfmaq_f32(f[pp][k], dots, sv);
        }
      }
    }
    for (uint32_t pp = 0; pp < P; ++pp) {
      for (int h = 0; h < 2; ++h) {  // weight rows 4h..4h+3
        const float32x4_t x = f[pp][2 * h], y = f[pp][2 * h + 1];
        p.finish(i + 2 * pp, j + 4 * h, vcombine_f32(vget_low_f32(x), vget_low_f32(y)));
        if (2 * pp + 1 < real) {
          p.finish(i + 2 * pp + 1, j + 4 * h, vcombine_f32(vget_high_f32(x), vget_high_f32(y)));
        }
      }
    }
  }
};

}  // namespace

void matmul_q8(float* out, size_t out_stride, const int8_t* weights, const float* weight_scales,
               const float* bias, uint32_t n, const Q8Rows& act, bool accumulate) {
  arm::smmla_matmul<Tiles>(out, out_stride, weights, weight_scales, bias, n, act, accumulate,
                           tl_repacked);
}

}  // namespace zelvor::neon_i8mm

#endif
