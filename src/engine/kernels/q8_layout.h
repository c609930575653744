#pragma once
// Converting weight matrices between plain row-major int8 and the tiled Q8Matrix layout
// (for model writers and tests; the engine itself reads weights in place).

#include <cstddef>
#include <cstdint>

namespace zelvor {

// rows a multiple of 16, cols a multiple of 4; both buffers hold rows x cols bytes.
void q8_tile(int8_t* tiled, const int8_t* row_major, uint32_t rows, uint32_t cols);
void q8_untile(int8_t* row_major, const int8_t* tiled, uint32_t rows, uint32_t cols);

// Quantizes a row-major float matrix into tiled int8 with one scale per row, the way
// quantize_q8 rounds a block (scale = max |x| / 127, ties to even; a row holding a NaN or an
// infinity, or whose largest magnitude is below 2^-121, becomes zeros with scale 0).
// `tiled` holds rows x cols bytes, `scales` rows floats.
void q8_quantize_matrix(int8_t* tiled, float* scales, const float* src, uint32_t rows,
                        uint32_t cols);

}  // namespace zelvor
