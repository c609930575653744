/*
 * Cuts quantization and the int8 product into pieces for the thread pool, each piece calling
 * quantize_q8 or matmul_q8 on a view of the shared arrays. The piece number alone fixes its
 * rectangle and no two rectangles overlap, so pieces need no locks and may run in any order.
 * Columns of the output are rows of the weights, which lie in groups of 16; the column cuts
 * therefore fall on multiples of 16. quantize_q8_parallel also sets the shape that the products
 * later read from the Q8Rows.
 */
#include "engine/kernels/drivers.h"

#include "engine/platform/thread_pool.h"

namespace zelvor {

namespace {

uint32_t ceil_div(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

// With block 0 the answer is 0, which avoids the division and leaves a scales pointer where it is.
uint32_t blocks_per_row(const Q8Rows& r) { return r.block ? r.cols / r.block : 0; }

// The slice shares r's buffers. With 512 columns in blocks of 64, row 16 starts at byte 8192 and
// at scale 128.
Q8Rows row_slice(const Q8Rows& r, uint32_t first, uint32_t count) {
  Q8Rows s = r;
  s.data = r.data + size_t(first) * r.cols;
  s.scales = r.scales + size_t(first) * blocks_per_row(r);
  s.rows = count;
  return s;
}

// How matmul_q8_parallel cuts the output among `active` threads.
struct TilePlan {
  uint32_t col_tile;   // 64 or 256
  uint32_t col_tiles;  // CT
  uint32_t row_tile;   // R
  uint32_t pieces;
};

// active must be at least 1. Take n = 320, m = 200, active = 4: 320 / 256 is below 8, so there are
// 5 column tiles of 64. One to four row parts give 5, 10, 15 and 20 tiles with 3, 2, 1 and 0 idle
// slots, so four parts win. 200 / 4 = 50 is rounded up to 60 rows, which makes 4 x 5 = 20 pieces.
TilePlan plan_tiles(uint32_t n, uint32_t m, uint32_t active) {
  TilePlan p;
  p.col_tile = n / 256 < 2 * active ? 64 : 256;
  p.col_tiles = ceil_div(n, p.col_tile);
  p.row_tile = m;
  if (m >= 96) {
    // Keep the split with the smallest idle fraction (W - T) / W, the fewer parts on ties.
    uint64_t best_l = 1, best_idle = 0, best_slots = 1;
    for (uint32_t l = 1; l <= 8 && m >= 48 * l; ++l) {
      const uint64_t tiles = uint64_t(p.col_tiles) * l;
      const uint64_t slots = active * ((tiles + active - 1) / active);
      const uint64_t idle = slots - tiles;
      // Compares idle / slots with best_idle / best_slots by cross-multiplying, which stays exact
      // in integers.
      if (l == 1 || idle * best_slots < best_idle * slots) {
        best_l = l;
        best_idle = idle;
        best_slots = slots;
      }
    }
    if (best_l >= 2) p.row_tile = ceil_div(ceil_div(m, uint32_t(best_l)), 12) * 12;
  }
  p.pieces = ceil_div(m, p.row_tile) * p.col_tiles;
  return p;
}

}  // namespace

void quantize_q8_parallel(ThreadPool* pool, Q8Rows& dst, const float* src, size_t src_stride,
                          uint32_t rows, uint32_t cols, uint32_t block) {
  dst.cols = cols;
  dst.block = block;
  dst.rows = rows;
  // Copied after the shape is set, because row_slice works out its offsets from cols and block.
  const Q8Rows whole = dst;
  pool_run_each(pool, int(ceil_div(rows, 16)), [&](int piece, int) {
    const uint32_t first = uint32_t(piece) * 16;
    const uint32_t count = rows - first < 16 ? rows - first : 16;
    quantize_q8(row_slice(whole, first, count), src + first * src_stride, src_stride);
  });
}

void quantize_q8_row(const Q8Rows& dst, uint32_t row, uint32_t first, uint32_t count,
                     const float* src) {
  if (dst.block == 0) return;
  Q8Rows r = dst;
  r.data = dst.data + size_t(row) * dst.cols + first;
  // Skips the scales of the earlier blocks: with block 32, first = 64 starts at the row's scale 2.
  // count should be whole blocks too, since there is one scale for each.
  r.scales = dst.scales + size_t(row) * blocks_per_row(dst) + first / dst.block;
  r.cols = count;
  r.rows = 1;
  quantize_q8(r, src, count);
}

void matmul_q8_parallel(ThreadPool* pool, float* out, size_t out_stride, const Q8Matrix& w,
                        const float* bias, const Q8Rows& act, bool accumulate,
                        TileCallback callback, void* callback_argument) {
  const uint32_t n = w.rows;
  const uint32_t m = act.rows;
  if (n == 0 || m == 0) return;
  const TilePlan plan = plan_tiles(n, m, uint32_t(pool_active(pool)));
  pool_run_each(pool, int(plan.pieces), [&](int piece, int thread) {
    // Pieces run along the columns first: with 5 column tiles of 64 and row tiles of 60, piece 7
    // starts at row 60, column 128.
    const uint32_t row0 = plan.row_tile * (uint32_t(piece) / plan.col_tiles);
    const uint32_t rows = m - row0 < plan.row_tile ? m - row0 : plan.row_tile;
    const uint32_t col0 = plan.col_tile * (uint32_t(piece) % plan.col_tiles);
    const uint32_t cols = n - col0 < plan.col_tile ? n - col0 : plan.col_tile;
    // col0 is a multiple of 16, so col0 * act.cols is the byte where a weight group starts. This
    // needs act.cols to equal w.cols.
    matmul_q8(out + row0 * out_stride + col0, out_stride, w.data + size_t(col0) * act.cols,
              w.scales + col0, bias ? bias + col0 : nullptr, cols, row_slice(act, row0, rows),
              accumulate);
    // Other tiles may still be unfinished, so the callback can rely on its own rectangle only.
    if (callback) callback(callback_argument, col0, cols, row0, rows, thread);
  });
}

void matmul_q8_panels(ThreadPool* pool, float* out, size_t panel_stride, const Q8Matrix& w,
                      const Q8Rows& act) {
  const uint32_t n = w.rows;
  const uint32_t groups = n / 16;
  pool_run_each(pool, int(ceil_div(n, 64)), [&](int piece, int) {
    // A piece is four groups, the last one perhaps fewer: n = 96 has 6 groups, split 0..3 and
    // 4..5.
    const uint32_t end = (uint32_t(piece) + 1) * 4 < groups ? (uint32_t(piece) + 1) * 4 : groups;
    for (uint32_t g = uint32_t(piece) * 4; g < end; ++g) {
      matmul_q8(out + g * panel_stride, 16, w.data + size_t(g) * 16 * act.cols, w.scales + g * 16,
                nullptr, 16, act, false);
    }
  });
}

void matmul_q8_row_panels(ThreadPool* pool, float* out, uint32_t width, size_t group_stride,
                          const Q8Matrix& w, const Q8Rows& act) {
  // Pieces of 48 rows (three panels) by 64 columns: each tile is computed into the thread's
  // stack, still in L1, and scattered into its panels from there.
  constexpr uint32_t kRows = 48, kCols = 64;
  const uint32_t m = act.rows, n = w.rows;
  if (m == 0 || n == 0) return;
  const uint32_t row_tiles = ceil_div(m, kRows);
  pool_run_each(pool, int(row_tiles * ceil_div(n, kCols)), [&](int piece, int) {
    const uint32_t row0 = kRows * (uint32_t(piece) % row_tiles);
    const uint32_t col0 = kCols * (uint32_t(piece) / row_tiles);
    const uint32_t rows = m - row0 < kRows ? m - row0 : kRows;
    const uint32_t cols = n - col0 < kCols ? n - col0 : kCols;
    alignas(64) float tile[kRows * kCols];
    matmul_q8(tile, kCols, w.data + size_t(col0) * act.cols, w.scales + col0, nullptr, cols,
              row_slice(act, row0, rows), false);
    // row0 is a multiple of 48, so a tile begins on a panel boundary and no panel is shared
    // between row tiles.
    for (uint32_t p = row0 / 16; p < ceil_div(row0 + rows, 16); ++p) {
      for (uint32_t j = col0; j < col0 + cols; ++j) {
        // With width 32, column 70 is column 6 of group 2; in panel 1 it lands at 2 * group_stride
        // + 512 + 96.
        float* dst = out + size_t(j / width) * group_stride + size_t(p) * 16 * width +
                     size_t(j % width) * 16;
        for (uint32_t t = 0; t < 16; ++t) {
          const uint32_t i = 16 * p + t;
          // Only the last row tile can end inside a panel, so testing i against m also keeps the
          // read inside the tile. With m = 50, panel 3 takes rows 48 and 49 and zeros for the
          // other 14.
          dst[t] = i < m ? tile[(i - row0) * kCols + (j - col0)] : 0.0f;
        }
      }
    }
  });
}

}  // namespace zelvor
