#pragma once
// What the two SMMLA builds share: the chunk loop, the choice between the repacked path and
// the general SDOT path, the scratch size, and the float-bias conversion. For files built with
// I8MM; static functions only (see arm_q8_frame.h).

#include <arm_neon.h>

#include <cfenv>

#include "engine/kernels/arm_backends.h"
#include "engine/kernels/arm_q8_frame.h"

namespace zelvor::arm {
namespace {

constexpr uint32_t kSmmlaChunkBudget = 1048576;
// 8 weight rows of the widest matrix, repacked.
constexpr size_t kRepackedBytes = 8 * size_t(kQ8MaxCols);

// Integer accumulators start from the bits of 12582912 (1.5 x 2^23). A block's dot product
// stays below 2^22 in magnitude (64 x 127 x 128), so adding it to the bits gives the float
// 12582912 + d exactly, and subtracting 12582912 gives float(d) without a conversion. In
// round-to-nearest only: another mode turns a zero product into -0.
constexpr int32_t kFloatBiasBits = 0x4B400000;
constexpr float kFloatBias = 12582912.0f;

// Runs `repacked(p, n, act, first row, rows)` on every chunk of at least 4 rows when the block
// is 32 or 64 and rounding is to nearest; other chunks take the SDOT design.
template <class Repacked>
void smmla_product(float* out, size_t out_stride, const int8_t* weights,
                   const float* weight_scales, const float* bias, uint32_t n, const Q8Rows& act,
                   bool accumulate, Repacked repacked) {
  if (act.rows == 0 || n == 0) return;
  const bool packable = (act.block == 32 || act.block == 64) && act.cols >= act.block &&
                        n % 16 == 0 && std::fegetround() == FE_TONEAREST;
  const Product p{out, out_stride, weights, weight_scales, bias, accumulate};
  const uint32_t chunk = chunk_rows(kSmmlaChunkBudget, act.cols);
  for (uint32_t i0 = 0; i0 < act.rows; i0 += chunk) {
    const uint32_t rows = act.rows - i0 < chunk ? act.rows - i0 : chunk;
    if (packable && rows >= 4) {
      repacked(p, n, act, i0, rows);
    } else {
      neon_dp::matmul_q8(p.out_at(i0, 0), out_stride, weights, weight_scales, bias, n,
                         rows_view(act, i0, rows), accumulate);
    }
  }
}

// Walks one chunk's row tiles for every 8 weight rows: the first 4 rows repack the weights
// into `scratch` while computing, the rest read them back. T::run<P, kPack>(p, act, row, real
// rows, j, scratch) handles P row pairs, the last pair's second row repeating the first when
// only 2P - 1 rows are real.
template <class T>
void smmla_chunk(const Product& p, uint32_t n, const Q8Rows& act, uint32_t i0, uint32_t rows,
                 int8_t* scratch) {
  const uint32_t end = i0 + rows;
  for (uint32_t j = 0; j < n; j += 8) {
    T::template run<2, true>(p, act, i0, 4, j, scratch);
    uint32_t i = i0 + 4;
    for (; i + 4 <= end; i += 4) T::template run<2, false>(p, act, i, 4, j, scratch);
    if (end - i == 3) T::template run<2, false>(p, act, i, 3, j, scratch);
    if (end - i == 1 || end - i == 2) T::template run<1, false>(p, act, i, end - i, j, scratch);
  }
}

// A SMMLA build's int8 product: its tiles for blocks of 32 and 64 on weights repacked into
// `scratch` (the build's own thread-local area), the SDOT design elsewhere.
template <template <uint32_t> class Tiles>
void smmla_matmul(float* out, size_t out_stride, const int8_t* weights,
                  const float* weight_scales, const float* bias, uint32_t n, const Q8Rows& act,
                  bool accumulate, int8_t* scratch) {
  smmla_product(out, out_stride, weights, weight_scales, bias, n, act, accumulate,
                [scratch](const Product& p, uint32_t n, const Q8Rows& act, uint32_t i0,
                          uint32_t rows) {
                  if (act.block == 32) {
                    smmla_chunk<Tiles<32>>(p, n, act, i0, rows, scratch);
                  } else {
                    smmla_chunk<Tiles<64>>(p, n, act, i0, rows, scratch);
                  }
                });
}

}  // namespace
}  // namespace zelvor::arm
