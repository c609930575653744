/*
 * Turns each block of a float row into int8 values and one scale whose product approximates the
 * input. The block's largest magnitude maps to 127, which keeps the results within -127 to 127.
 */
#include <cmath>
#include <cstring>

#include "engine/kernels/ref.h"

namespace zelvor::ref {

void quantize_q8(const Q8Rows& dst, const float* src, size_t src_stride) {
  const uint32_t block = dst.block;
  if (block == 0 || block > dst.cols || dst.rows == 0) return;
  const uint32_t blocks = dst.cols / block;
  const float tiny = std::ldexp(1.0f, -121);  // below this, 127 / m would overflow
  for (uint32_t i = 0; i < dst.rows; ++i) {
    const float* x = src + i * src_stride;
    int8_t* q = dst.data + size_t(i) * dst.cols;
    float* scales = dst.scales + size_t(i) * blocks;
    for (uint32_t b = 0; b < blocks; ++b, x += block, q += block) {
      float m = 0.0f;
      bool nan = false;
      for (uint32_t j = 0; j < block; ++j) {
        const float a = std::fabs(x[j]);
        // A NaN never wins the comparison below, so it needs its own flag.
        nan |= std::isnan(a);
        m = a > m ? a : m;
      }
      if (nan || std::isinf(m) || m < tiny) {
        scales[b] = 0.0f;
        std::memset(q, 0, block);
        continue;
      }
      scales[b] = m / 127.0f;
      const float inv = 127.0f / m;
      // For a block of 1 and -2, inv is 63.5, so the values become 64, a tie rounded to even, and
      // -127. nearbyint follows the current rounding mode.
      for (uint32_t j = 0; j < block; ++j) q[j] = int8_t(std::nearbyint(x[j] * inv));
    }
  }
}

}  // namespace zelvor::ref
