#pragma once
// The kernels spread over a thread pool. Outputs do not depend on the pool's size.

#include "engine/kernels/kernels.h"

namespace zelvor {

struct ThreadPool;

// Quantizes rows x cols floats into dst (whose data and scales are set), in pieces of 16 rows;
// sets dst's cols, block and rows.
void quantize_q8_parallel(ThreadPool* pool, Q8Rows& dst, const float* src, size_t src_stride,
                          uint32_t rows, uint32_t cols, uint32_t block);

// Quantizes count floats into row `row` of dst from column `first` (a multiple of the block).
void quantize_q8_row(const Q8Rows& dst, uint32_t row, uint32_t first, uint32_t count,
                     const float* src);

// Called on the thread that finished a tile, right after it, with the tile's place.
using TileCallback = void (*)(void* argument, uint32_t first_col, uint32_t n_cols,
                              uint32_t first_row, uint32_t n_rows, int thread);

// out[i][j] for i < act.rows, j < w.rows: act times w transposed, scaled, plus bias and the old
// output when accumulating.
void matmul_q8_parallel(ThreadPool* pool, float* out, size_t out_stride, const Q8Matrix& w,
                        const float* bias, const Q8Rows& act, bool accumulate,
                        TileCallback callback, void* callback_argument);

// The same product written as w.rows / 16 float panels (act.rows x 16 each, panel g at
// out + g * panel_stride floats), ready to be the panels of a later matmul_f32: there its
// panel stride S is panel_stride / 16, and act.rows <= S.
void matmul_q8_panels(ThreadPool* pool, float* out, size_t panel_stride, const Q8Matrix& w,
                      const Q8Rows& act);

// The same product written transposed, as panels of 16 rows for a later matmul_f32 whose
// outputs are the rows (attention keys, one set of panels per head). Output column j belongs
// to group j / width, whose panels start at out + (j / width) * group_stride floats; there
// panel p holds rows 16p..16p+15 as width columns of 16 floats (column j % width at
// p * 16 * width + (j % width) * 16), so matmul_f32 reads it with panel stride `width`. Rows
// from act.rows up to the next multiple of 16 are zero. width is a multiple of 16.
void matmul_q8_row_panels(ThreadPool* pool, float* out, uint32_t width, size_t group_stride,
                          const Q8Matrix& w, const Q8Rows& act);

}  // namespace zelvor
