/*
 * Runs the threaded drivers for q8 products and quantization and requires results that don't
 * depend on the thread count. Products are compared bit for bit with the plain reference in the
 * fixtures, quantized rows with a single call of quantize_q8. Each thread count gets a fresh pool,
 * while inputs and expected values are computed once and shared by the runs. The tile callback
 * serves two other checks: that tiles cover the output exactly once, and how many rows the first
 * tile takes.
 */
#include <gtest/gtest.h>

#include <memory>

#include "engine/kernels/drivers.h"
#include "engine/platform/thread_pool.h"
#include "fixtures.h"

namespace zelvor {
namespace {

using test::bits_of;

// Ties pool_destroy to scope, so the pool is also released when a failed ASSERT returns from the
// test early.
struct PoolDeleter {
  void operator()(ThreadPool* p) const { pool_destroy(p); }
};
using Pool = std::unique_ptr<ThreadPool, PoolDeleter>;

// Tiles seen by the callback, to check they cover the output exactly once.
struct Coverage {
  uint32_t rows, cols;
  // One counter per output element, starting at zero. They are atomic so that tiles reported from
  // different threads can be counted without a data race.
  std::vector<std::atomic<int>> hits;
  Coverage(uint32_t r, uint32_t c) : rows(r), cols(c), hits(size_t(r) * c) {}
  // Static, so it can be passed as a plain function pointer; the object arrives through the
  // context pointer instead.
  static void record(void* a, uint32_t col0, uint32_t ncols, uint32_t row0, uint32_t nrows, int) {
    auto* cov = static_cast<Coverage*>(a);
    for (uint32_t i = row0; i < row0 + nrows; ++i) {
      for (uint32_t j = col0; j < col0 + ncols; ++j) cov->hits[size_t(i) * cov->cols + j]++;
    }
  }
};

TEST(MatmulQ8Parallel, SameBitsForAnyThreadCount) {
  // The shapes sit around the 96-row limit at which row splits begin (95, 96, 97), and include a
  // single row, one block as wide as the row, and products with many more columns than rows.
  struct Case {
    uint32_t m, n, k, block;
    bool bias, accumulate, callback;
  } cases[] = {
      {95, 1024, 64, 32, false, false, false},  {96, 1024, 64, 32, true, false, true},
      {200, 320, 96, 32, true, true, true},     {1, 48, 640, 640, false, true, false},
      {97, 4096, 32, 32, false, false, true},   {13, 80, 128, 64, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("M " + std::to_string(c.m) + " N " + std::to_string(c.n));
    test::Random r(c.m + c.n);
    test::Weights w(r, c.n, c.k);
    test::Activations a(r, c.m, c.k, c.block);
    // These random values are the earlier contents of the output, which accumulate must add to.
    std::vector<float> bias = r.floats(c.n), old = r.floats(size_t(c.m) * c.n);
    const std::vector<float> want = test::matmul_q8_expected(
        w, a.rows, c.bias ? bias.data() : nullptr, c.accumulate ? &old : nullptr);
    for (int threads : {1, 2, 3, 4, 7, 16}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      Pool pool(pool_create(threads));
      // Starting from the old values also without accumulate reveals a driver that adds where it
      // should overwrite.
      std::vector<float> out = old;
      Coverage cov(c.m, c.n);
      matmul_q8_parallel(pool.get(), out.data(), c.n, w.matrix(), c.bias ? bias.data() : nullptr,
                         a.rows, c.accumulate, c.callback ? Coverage::record : nullptr, &cov);
      for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(bits_of(out[i]), bits_of(want[i])) << i;
      if (c.callback) {
        // A count of 0 means a gap between tiles, 2 an overlap.
        for (auto& h : cov.hits) ASSERT_EQ(h.load(), 1);
      }
    }
  }
}

// Row tiles as the callback reports them: one tile below 96 rows, halves of 48 at 96 when
// the column tiles alone leave threads idle.
TEST(MatmulQ8Parallel, RowSplitsFollowTheIdleFraction) {
  struct Case {
    uint32_t m, n;
    int threads;
    // Rows expected in the tile that starts at row 0. For 96 x 1024 on 3 threads, 16 tiles need 6
    // rounds, or 18 slots with 2 unused; cut in half, 32 tiles need 11 rounds, or 33 slots with 1
    // unused, so the rows split at 48. For 200 rows on 4 threads, 200 / 4 = 50 is rounded up to a
    // multiple of 12, which is 60.
    uint32_t first_row_tile;
  } cases[] = {
      {95, 1024, 3, 95},   // below 96 never splits
      {96, 1024, 3, 48},   // 16 tiles on 3 threads idle 2/18; 32 on 3 idle 1/33
      {96, 1024, 2, 96},   // 4 tiles of 256 on 2 threads: nothing idle
      {200, 64, 4, 60},    // 1 column tile: l = 4 fills 4 threads, R = ceil(50 / 12) x 12
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("M " + std::to_string(c.m) + " threads " + std::to_string(c.threads));
    test::Random r(1);
    test::Weights w(r, c.n, 32);
    test::Activations a(r, c.m, 32, 32);
    std::vector<float> out(size_t(c.m) * c.n);
    struct Seen {
      // Zero is no expected height, so the test also fails if no tile at row 0 is reported.
      std::atomic<uint32_t> first_tile_rows{0};
    } seen;
    Pool pool(pool_create(c.threads));
    matmul_q8_parallel(
        pool.get(), out.data(), c.n, w.matrix(), nullptr, a.rows, false,
        [](void* s, uint32_t, uint32_t, uint32_t row0, uint32_t nrows, int) {
          // Several column tiles can begin at row 0 and each stores its height; the last store
          // wins, so the test relies on them being equally tall. The lambda captures nothing, as a
          // function pointer requires.
          if (row0 == 0) static_cast<Seen*>(s)->first_tile_rows = nrows;
        },
        &seen);
    EXPECT_EQ(seen.first_tile_rows.load(), c.first_row_tile);
  }
}

TEST(MatmulQ8Panels, WritesPanelsForMatmulF32) {
  test::Random r(21);
  // Each panel has room for s = 40 rows but only 37 are produced, which leaves a tail to check for
  // stray writes.
  const uint32_t m = 37, n = 96, k = 64, s = 40;
  test::Weights w(r, n, k);
  test::Activations a(r, m, k, 32);
  const std::vector<float> want = test::matmul_q8_expected(w, a.rows, nullptr, nullptr);
  for (int threads : {1, 3}) {
    Pool pool(pool_create(threads));
    std::vector<float> panels(size_t(n / 16) * 16 * s, -7.0f);
    matmul_q8_panels(pool.get(), panels.data(), 16 * s, w.matrix(), a.rows);
    for (uint32_t i = 0; i < m; ++i) {
      for (uint32_t j = 0; j < n; ++j) {
        // A panel holds 16 columns, row after row. Row 2, column 20 is in panel 1, which starts at
        // 16 x 40 = 640, so its index is 640 + 2 x 16 + 4 = 676.
        ASSERT_EQ(bits_of(panels[(j / 16) * 16 * s + i * 16 + j % 16]), bits_of(want[i * n + j]));
      }
    }
    EXPECT_EQ(panels[16 * m], -7.0f);  // past the rows of panel 0
  }
}

// Transposed panels per group of columns: rows past the last one, up to the panel's end, are
// zero; nothing past the panels is written. 100 rows span three row pieces.
TEST(MatmulQ8RowPanels, WritesEachGroupsPanelsOfRows) {
  test::Random r(24);
  // 100 rows rounded up to whole panels of 16 give held = 112. The stride adds 8 floats after each
  // group's panels as a gap that must stay as it was.
  const uint32_t m = 100, n = 96, k = 64, width = 32, held = 112, stride = width * held + 8;
  test::Weights w(r, n, k);
  test::Activations a(r, m, k, 32);
  const std::vector<float> want = test::matmul_q8_expected(w, a.rows, nullptr, nullptr);
  for (int threads : {1, 3}) {
    Pool pool(pool_create(threads));
    std::vector<float> out(size_t(n / width) * stride, -7.0f);
    matmul_q8_row_panels(pool.get(), out.data(), width, stride, w.matrix(), a.rows);
    for (uint32_t j = 0; j < n; ++j) {
      const float* group = out.data() + size_t(j / width) * stride;
      for (uint32_t i = 0; i < held; ++i) {
        // Here 16 rows lie side by side for each column. Row 17, column 33 is in group 1, row
        // panel 1, column 1 of the group: 1 x 16 x 32 + 1 x 16 + 1 = 529 from the start of the
        // group.
        const float got = group[(i / 16) * 16 * width + (j % width) * 16 + i % 16];
        ASSERT_EQ(bits_of(got), bits_of(i < m ? want[i * n + j] : 0.0f)) << i << " " << j;
      }
      ASSERT_EQ(group[width * held], -7.0f);
    }
  }
}

TEST(QuantizeQ8Parallel, SameAsOneCallForAnyThreadCount) {
  test::Random r(22);
  const uint32_t rows = 37, cols = 96, stride = 100;
  std::vector<float> src = r.floats(rows * stride, -3, 3);
  std::vector<int8_t> want(rows * cols);
  // Three scales a row: 96 columns in blocks of 32.
  std::vector<float> want_scales(rows * 3);
  quantize_q8(Q8Rows{want.data(), want_scales.data(), cols, 32, rows}, src.data(), stride);
  for (int threads : {1, 2, 7}) {
    Pool pool(pool_create(threads));
    std::vector<int8_t> q(rows * cols);
    std::vector<float> scales(rows * 3);
    // Only the pointers are set. The driver fills in the shape, and starting from zeros makes the
    // three checks after the call meaningful.
    Q8Rows dst{q.data(), scales.data(), 0, 0, 0};
    quantize_q8_parallel(pool.get(), dst, src.data(), stride, rows, cols, 32);
    EXPECT_EQ(dst.cols, cols);
    EXPECT_EQ(dst.block, 32u);
    EXPECT_EQ(dst.rows, rows);
    EXPECT_EQ(q, want);
    EXPECT_EQ(scales, want_scales);
  }
}

TEST(QuantizeQ8Row, FillsPartOfOneRow) {
  test::Random r(23);
  std::vector<float> src = r.floats(64, -2, 2);
  // Sentinels in both buffers show which elements the call leaves alone.
  std::vector<int8_t> q(3 * 128, 99);
  std::vector<float> scales(3 * 4, -1);
  const Q8Rows dst{q.data(), scales.data(), 128, 32, 3};
  // Fills columns 64..127 of row 1, which are its blocks 2 and 3. The source pointer is the first
  // value of that part, not of the row, and the start is a multiple of the block size so that it
  // matches a scale.
  quantize_q8_row(dst, 1, 64, 64, src.data());
  std::vector<int8_t> want(64);
  float want_scales[2];
  quantize_q8(Q8Rows{want.data(), want_scales, 64, 32, 1}, src.data(), 64);
  for (int j = 0; j < 64; ++j) EXPECT_EQ(q[128 + 64 + j], want[j]);
  // Row 1's scales start at index 4, as 128 columns make four blocks a row.
  EXPECT_EQ(scales[4 + 2], want_scales[0]);
  EXPECT_EQ(scales[4 + 3], want_scales[1]);
  // The block before the part, the column just before it and row 0 must keep their sentinels.
  EXPECT_EQ(scales[4 + 1], -1.0f);
  EXPECT_EQ(q[128 + 63], 99);
  EXPECT_EQ(q[0], 99);
}

}  // namespace
}  // namespace zelvor
