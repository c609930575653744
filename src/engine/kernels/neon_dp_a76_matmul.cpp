// The int8 product of the dot-product build tiled for the Cortex-A76: SDOT by element, the four
// 16-byte loads holding all 16 weight rows of a tile against each of 2 activation rows, so one
// 16-byte activation load serves 4 consecutive tiles of a whole 16-row group. Register tile: 2
// activation rows by 16 weight rows.
#if defined(__aarch64__)

#include "engine/kernels/arm_backends.h"
#include "engine/kernels/arm_sdot_tile.h"
#include "engine/kernels/ref.h"

namespace zelvor::neon_dp_a76 {

namespace {

using arm::Product;
using arm::sdot_tile;

constexpr uint32_t kChunkBudget = 196608;

// Rows [i0, i0 + rows) against all n weight rows, one 16-row group at a time.
template <uint32_t kBlock>
void pass(const Product& p, uint32_t n, const Q8Rows& act, uint32_t i0, uint32_t rows) {
  for (uint32_t j = 0; j < n; j += 16) {
    uint32_t i = i0;
    for (; i + 2 <= i0 + rows; i += 2) sdot_tile<2, 4, kBlock>(p, act, i, j);
    if (i < i0 + rows) sdot_tile<1, 4, kBlock>(p, act, i, j);
  }
}

}  // namespace

void matmul_q8(float* out, size_t out_stride, const int8_t* weights, const float* weight_scales,
               const float* bias, uint32_t n, const Q8Rows& act, bool accumulate) {
  if (act.rows == 0 || n == 0) return;
  if (arm::needs_reference(n, act, 16)) {
    ref::matmul_q8(out, out_stride, weights, weight_scales, bias, n, act, accumulate);
    return;
  }
  const Product p{out, out_stride, weights, weight_scales, bias, accumulate};
  const uint32_t chunk = arm::chunk_rows(kChunkBudget, act.cols);
  for (uint32_t i0 = 0; i0 < act.rows; i0 += chunk) {
    const uint32_t rows = act.rows - i0 < chunk ? act.rows - i0 : chunk;
    switch (act.block) {
      case 32: pass<32>(p, n, act, i0, rows); break;
      case 64: pass<64>(p, n, act, i0, rows); break;
      default: pass<0>(p, n, act, i0, rows); break;
    }
  }
}

}  // namespace zelvor::neon_dp_a76

#endif
