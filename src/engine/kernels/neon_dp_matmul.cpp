// The int8 product of the ARMv8.2 dot-product build: SDOT by element, the two 16-byte loads
// holding 8 weight rows of a tile against each of 4 activation rows. Register tile: 4
// activation rows by 8 weight rows; blocks of 32 have code of their own.
#if defined(__aarch64__)

#include "engine/kernels/arm_backends.h"
#include "engine/kernels/arm_sdot_tile.h"
#include "engine/kernels/ref.h"

namespace zelvor::neon_dp {

namespace {

using arm::Product;
using arm::sdot_tile;

constexpr uint32_t kChunkBudget = 196608;

// Rows [i0, i0 + rows) against all n weight rows, 8 at a time.
template <uint32_t kBlock>
void pass(const Product& p, uint32_t n, const Q8Rows& act, uint32_t i0, uint32_t rows) {
  for (uint32_t j = 0; j < n; j += 8) {
    uint32_t i = i0;
    for (; i + 4 <= i0 + rows; i += 4) sdot_tile<4, 2, kBlock>(p, act, i, j);
    for (; i < i0 + rows; ++i) sdot_tile<1, 2, kBlock>(p, act, i, j);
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
    if (act.block == 32) {
      pass<32>(p, n, act, i0, rows);
    } else {
      pass<0>(p, n, act, i0, rows);
    }
  }
}

}  // namespace zelvor::neon_dp

#endif
