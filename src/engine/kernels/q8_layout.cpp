/*
 * Copies int8 matrices between row-major order and the tiled order given by q8_tiled_offset, and
 * quantizes float matrices into tiles. Both copy loops take positions from that one function, so
 * q8_untile undoes q8_tile.
 */
#include "engine/kernels/q8_layout.h"

#include <vector>

#include "engine/kernels/kernels.h"
#include "engine/kernels/ref.h"

namespace zelvor {

void q8_tile(int8_t* tiled, const int8_t* row_major, uint32_t rows, uint32_t cols) {
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t q = 0; q < cols; ++q) {
      tiled[q8_tiled_offset(r, q, cols)] = row_major[size_t(r) * cols + q];
    }
  }
}

void q8_untile(int8_t* row_major, const int8_t* tiled, uint32_t rows, uint32_t cols) {
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t q = 0; q < cols; ++q) {
      row_major[size_t(r) * cols + q] = tiled[q8_tiled_offset(r, q, cols)];
    }
  }
}

void q8_quantize_matrix(int8_t* tiled, float* scales, const float* src, uint32_t rows,
                        uint32_t cols) {
  std::vector<int8_t> plain(size_t(rows) * cols);
  // Passing cols as the block size makes each row a single block, so quantize_q8 writes exactly
  // one scale per row.
  ref::quantize_q8(Q8Rows{plain.data(), scales, cols, cols, rows}, src, cols);
  q8_tile(tiled, plain.data(), rows, cols);
}

}  // namespace zelvor
