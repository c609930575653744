// The int8 product of the ARMv8.0 NEON build: widening multiplies (SMULL, SMLAL) pair two
// products in each 16-bit lane, which is exact because activations never hold -128 (two
// products of at most 128 x 127 fit), and SADALP accumulates the pairs into 32 bits.
// Register tile: 3 activation rows by 8 weight rows.
#if defined(__aarch64__)

#include <arm_neon.h>

#include "engine/kernels/arm_backends.h"
#include "engine/kernels/arm_q8_frame.h"
#include "engine/kernels/ref.h"

namespace zelvor::neon {

namespace {

using arm::Product;

constexpr uint32_t kChunkBudget = 49152;
// Column slicing: small outputs of long rows keep 48 rows x 64 outputs of partial sums here
// between slices of 1024 columns.
constexpr uint32_t kSliceRows = 48, kSliceOutputs = 64, kSliceCols = 1024;
thread_local float tl_partial[kSliceRows * kSliceOutputs];

// R activation rows from row i against weight rows j..j+7, blocks [b0, b1). With `partial`
// (row i's slot in the scratch) the float sums continue from it unless b0 is the first block,
// and go back to it unless b1 is the last.
template <int R, uint32_t kBlock>
void tile(const Product& p, const Q8Rows& act, uint32_t i, uint32_t j, uint32_t b0, uint32_t b1,
          float* partial) {
  const uint32_t cols = act.cols, block = kBlock ? kBlock : act.block, blocks = cols / block;
  const int8_t* g = p.rows_at(j, cols);
  const int8_t* a[R];
  float32x4_t f[R][2];
  for (int r = 0; r < R; ++r) {
    a[r] = act.data + size_t(i + r) * cols;
    for (int v = 0; v < 2; ++v) {
      f[r][v] = partial && b0 > 0 ? vld1q_f32(partial + r * kSliceOutputs + 4 * v)
                                  : vdupq_n_f32(0.0f);
    }
  }
  for (uint32_t b = b0; b < b1; ++b) {
    // acc[r][2v], acc[r][2v+1]: weight rows 4v..4v+3, each as two pair sums.
    int32x4_t acc[R][4];
    for (int r = 0; r < R; ++r) {
      for (int v = 0; v < 4; ++v) acc[r][v] = vdupq_n_s32(0);
    }
    for (uint32_t q = b * block; q < (b + 1) * block; q += 8) {
      const int8_t* t0 = g + size_t(q / 4) * 64;
      const int8_t* t1 = t0 + 64;
      int8x8_t a0[R], a1[R];
      for (int r = 0; r < R; ++r) {
        int32_t four0, four1;
        __builtin_memcpy(&four0, a[r] + q, 4);
        __builtin_memcpy(&four1, a[r] + q + 4, 4);
        a0[r] = vreinterpret_s8_s32(vdup_n_s32(four0));
        a1[r] = vreinterpret_s8_s32(vdup_n_s32(four1));
      }
      for (int v = 0; v < 2; ++v) {
        const int8x16_t w0 = vld1q_s8(t0 + 16 * v), w1 = vld1q_s8(t1 + 16 * v);
        for (int r = 0; r < R; ++r) {
          const int16x8_t lo =
              vmlal_s8(vmull_s8(vget_low_s8(w0), a0[r]), vget_low_s8(w1), a1[r]);
          const int16x8_t hi =
              vmlal_s8(vmull_s8(vget_high_s8(w0), a0[r]), vget_high_s8(w1), a1[r]);
          acc[r][2 * v] = vpadalq_s16(acc[r][2 * v], lo);
          acc[r][2 * v + 1] = vpadalq_s16(acc[r][2 * v + 1], hi);
        }
      }
    }
    for (int r = 0; r < R; ++r) {
      const float s = act.scales[size_t(i + r) * blocks + b];
      for (int v = 0; v < 2; ++v) {
        f[r][v] = arm::add_block(f[r][v], vpaddq_s32(acc[r][2 * v], acc[r][2 * v + 1]), s);
      }
    }
  }
  for (int r = 0; r < R; ++r) {
    for (int v = 0; v < 2; ++v) {
      if (partial && b1 < blocks) {
        vst1q_f32(partial + r * kSliceOutputs + 4 * v, f[r][v]);
      } else {
        p.finish(i + r, j + 4 * v, f[r][v]);
      }
    }
  }
}

// Rows [i0, i0 + rows) against all n weight rows, 8 at a time, blocks [b0, b1).
template <uint32_t kBlock>
void pass(const Product& p, uint32_t n, const Q8Rows& act, uint32_t i0, uint32_t rows,
          uint32_t b0, uint32_t b1, float* partial) {
  for (uint32_t j = 0; j < n; j += 8) {
    auto slot = [&](uint32_t i) { return partial ? partial + i * kSliceOutputs + j : nullptr; };
    uint32_t i = 0;
    for (; i + 3 <= rows; i += 3) tile<3, kBlock>(p, act, i0 + i, j, b0, b1, slot(i));
    if (rows - i == 2) tile<2, kBlock>(p, act, i0 + i, j, b0, b1, slot(i));
    if (rows - i == 1) tile<1, kBlock>(p, act, i0 + i, j, b0, b1, slot(i));
  }
}

void run(const Product& p, uint32_t n, const Q8Rows& act, uint32_t i0, uint32_t rows,
         uint32_t b0, uint32_t b1, float* partial) {
  switch (act.block) {
    case 32: pass<32>(p, n, act, i0, rows, b0, b1, partial); break;
    case 64: pass<64>(p, n, act, i0, rows, b0, b1, partial); break;
    default: pass<0>(p, n, act, i0, rows, b0, b1, partial); break;
  }
}

}  // namespace

void matmul_q8(float* out, size_t out_stride, const int8_t* weights, const float* weight_scales,
               const float* bias, uint32_t n, const Q8Rows& act, bool accumulate) {
  if (act.rows == 0 || n == 0) return;
  if (arm::needs_reference(n, act, 8)) {
    ref::matmul_q8(out, out_stride, weights, weight_scales, bias, n, act, accumulate);
    return;
  }
  const Product p{out, out_stride, weights, weight_scales, bias, accumulate};
  const uint32_t cols = act.cols, blocks = cols / act.block;
  if (cols > kSliceCols && n <= kSliceOutputs && kSliceCols % act.block == 0) {
    const uint32_t slice_blocks = kSliceCols / act.block;
    for (uint32_t i0 = 0; i0 < act.rows; i0 += kSliceRows) {
      const uint32_t rows = act.rows - i0 < kSliceRows ? act.rows - i0 : kSliceRows;
      for (uint32_t b0 = 0; b0 < blocks; b0 += slice_blocks) {
        const uint32_t b1 = blocks - b0 < slice_blocks ? blocks : b0 + slice_blocks;
        run(p, n, act, i0, rows, b0, b1, tl_partial);
      }
    }
    return;
  }
  const uint32_t chunk = arm::chunk_rows(kChunkBudget, cols);
  for (uint32_t i0 = 0; i0 < act.rows; i0 += chunk) {
    const uint32_t rows = act.rows - i0 < chunk ? act.rows - i0 : chunk;
    run(p, n, act, i0, rows, 0, blocks, nullptr);
  }
}

}  // namespace zelvor::neon

#endif
