// The int8 product of the SVE build: the I8MM design with SVE's SMMLA. Every operand lives in
// the first 128 bits of the vector (loads and stores of 16 bytes), so the results do not
// depend on the vector length; TRN1/TRN2 pair the 4-byte row pieces within those bits.
// Register tile: 4 activation rows by 8 weight rows.
#if defined(__aarch64__)

#include <arm_neon.h>
#include <arm_sve.h>

#include "engine/kernels/arm_backends.h"
#include "engine/kernels/arm_smmla_frame.h"

namespace zelvor::neon_sve {

namespace {

using arm::Product;

alignas(16) thread_local int8_t tl_repacked[arm::kRepackedBytes];

inline svint8_t load16(const int8_t* x) { return svld1_s8(svptrue_pat_b8(SV_VL16), x); }

// The 8 weight rows of tiles t, t + 64 (8 columns) as weight-row pairs (0,2) (1,3) (4,6) (5,7).
inline void repack(svint8_t& w0, svint8_t& w1, svint8_t& w2, svint8_t& w3, const int8_t* t) {
  const svint32_t a0 = svreinterpret_s32_s8(load16(t));
  const svint32_t a1 = svreinterpret_s32_s8(load16(t + 16));
  const svint32_t b0 = svreinterpret_s32_s8(load16(t + 64));
  const svint32_t b1 = svreinterpret_s32_s8(load16(t + 80));
  w0 = svreinterpret_s8_s32(svtrn1_s32(a0, b0));
  w1 = svreinterpret_s8_s32(svtrn2_s32(a0, b0));
  w2 = svreinterpret_s8_s32(svtrn1_s32(a1, b1));
  w3 = svreinterpret_s8_s32(svtrn2_s32(a1, b1));
}

// SVE vectors cannot be array elements, so the 4 x 8 tile's sixteen accumulators are named:
// dPK / fPK for activation pair P (rows 2P, 2P+1) and weight-row pair K of repack().
#define ZV_PAIRS_K(X, K) X(0, K) X(1, K)
#define ZV_ALL(X) ZV_PAIRS_K(X, 0) ZV_PAIRS_K(X, 1) ZV_PAIRS_K(X, 2) ZV_PAIRS_K(X, 3)

template <uint32_t kBlock>
struct Tiles {
  // Always two activation pairs; with fewer real rows the last real row stands in for the rest.
  template <int P, bool kPack>
  static void run(const Product& p, const Q8Rows& act, uint32_t i, uint32_t real, uint32_t j,
                  int8_t* scratch) {
    const uint32_t cols = act.cols, blocks = cols / kBlock;
    const int8_t* g = p.rows_at(j, cols);
    const int8_t* a[4];
    const float* s[4];
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t row = i + (k < real ? k : real - 1);
      a[k] = act.data + size_t(row) * cols;
      s[k] = act.scales + size_t(row) * blocks;
    }
    const svbool_t all = svptrue_b32();
#define ZV_DECLARE(P, K) svfloat32_t f##P##K = svdup_n_f32(0.0f);
    ZV_ALL(ZV_DECLARE)
#undef ZV_DECLARE
    for (uint32_t b = 0; b < blocks; ++b) {
#define ZV_DECLARE(P, K) svint32_t d##P##K = svdup_n_s32(arm::kFloatBiasBits);
      ZV_ALL(ZV_DECLARE)
#undef ZV_DECLARE
      for (uint32_t q = b * kBlock; q < (b + 1) * kBlock; q += 16) {
        // Operand (pair P, half H): columns q + 8H..q + 8H + 7 of rows 2P and 2P + 1.
        const svint64_t r0 = svreinterpret_s64_s8(load16(a[0] + q));
        const svint64_t r1 = svreinterpret_s64_s8(load16(a[1] + q));
        const svint64_t r2 = svreinterpret_s64_s8(load16(a[2] + q));
        const svint64_t r3 = svreinterpret_s64_s8(load16(a[3] + q));
        const svint8_t op00 = svreinterpret_s8_s64(svtrn1_s64(r0, r1));
        const svint8_t op01 = svreinterpret_s8_s64(svtrn2_s64(r0, r1));
        const svint8_t op10 = svreinterpret_s8_s64(svtrn1_s64(r2, r3));
        const svint8_t op11 = svreinterpret_s8_s64(svtrn2_s64(r2, r3));
        for (int h = 0; h < 2; ++h) {
          int8_t* packed = scratch + size_t(q / 8 + h) * 64;
          svint8_t w0, w1, w2, w3;
          if (kPack) {
            repack(w0, w1, w2, w3, g + size_t(q / 4 + 2 * h) * 64);
            const svbool_t b16 = svptrue_pat_b8(SV_VL16);
            svst1_s8(b16, packed, w0);
            svst1_s8(b16, packed + 16, w1);
            svst1_s8(b16, packed + 32, w2);
            svst1_s8(b16, packed + 48, w3);
          } else {
            w0 = load16(packed);
            w1 = load16(packed + 16);
            w2 = load16(packed + 32);
            w3 = load16(packed + 48);
          }
          const svint8_t x0 = h ? op01 : op00, x1 = h ? op11 : op10;
#define ZV_MMLA(P, K) d##P##K = svmmla_s32(d##P##K, x##P, w##K);
          ZV_ALL(ZV_MMLA)
#undef ZV_MMLA
        }
      }
      const svfloat32_t sv0 = svdupq_n_f32(s[0][b], s[0][b], s[1][b], s[1][b]);
      const svfloat32_t sv1 = svdupq_n_f32(s[2][b], s[2][b], s[3][b], s[3][b]);
      // FMLA is fused: acc + float(d) x scale, rounded once.
#define ZV_ADD(P, K)                                                                      \
  f##P##K = svmla_f32_x(all, f##P##K,                                                     \
                        svsub_n_f32_x(all, svreinterpret_f32_s32(d##P##K), arm::kFloatBias), \
                        sv##P);
      ZV_ALL(ZV_ADD)
#undef ZV_ADD
    }
    float lanes[2][4][4];
    const svbool_t b4 = svptrue_pat_b32(SV_VL4);
#define ZV_STORE(P, K) svst1_f32(b4, lanes[P][K], f##P##K);
    ZV_ALL(ZV_STORE)
#undef ZV_STORE
    for (uint32_t pp = 0; pp < 2; ++pp) {
      for (int h = 0; h < 2; ++h) {  // weight rows 4h..4h+3: pairs (4h, 4h+2), (4h+1, 4h+3)
        const float32x4_t x = vld1q_f32(lanes[pp][2 * h]), y = vld1q_f32(lanes[pp][2 * h + 1]);
        if (2 * pp < real) p.finish(i + 2 * pp, j + 4 * h, vzip1q_f32(x, y));
        if (2 * pp + 1 < real) p.finish(i + 2 * pp + 1, j + 4 * h, vzip2q_f32(x, y));
      }
    }
  }
};

#undef ZV_ALL
#undef ZV_PAIRS_K

}  // namespace

void matmul_q8(float* out, size_t out_stride, const int8_t* weights, const float* weight_scales,
               const float* bias, uint32_t n, const Q8Rows& act, bool accumulate) {
  arm::smmla_matmul<Tiles>(out, out_stride, weights, weight_scales, bias, n, act, accumulate,
                           tl_repacked);
}

}  // namespace zelvor::neon_sve

#endif
