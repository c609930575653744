/*
 * Pins down the numeric rules of int8 quantization and of the q8 and float matrix products on each
 * runnable backend. Quantization works per block: the scale is the largest magnitude over 127, and
 * a block with non-finite or too small values becomes zero. The q8 products must match exactly,
 * either hand-computed numbers or the reference in the fixtures, while the float product is held
 * to a tolerance plus exact checks for NaN and signed zero. Sentinel values mark memory the
 * kernels must leave alone.
 */
#include <gtest/gtest.h>

#include <limits>

#include "fixtures.h"

namespace zelvor {
namespace {

using test::bits_of;
using test::runnable_backends;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(QuantizeQ8, BlocksFollowTheRoundingAndZeroingRules) {
  // The smallest magnitude that is kept. Here the factor 127 / m is 127 x 2^121, just below the
  // float limit of 2^128; for 2^-122 it would overflow.
  const float tiny = std::ldexp(1.0f, -121);
  struct Case {
    const char* name;
    float fill;          // every value of the 32-column block but the first two
    float first, second;
    // In the last case this is about 2^-128, a subnormal, so the bits match only if it isn't
    // flushed to zero.
    float scale;         // expected
    // With a scale of 1 the halves show the rounding: 1.5 and 2.5 both give 2, -2.5 gives -2 and
    // -3.5 gives -4.
    int8_t q_first, q_second, q_fill;
  } cases[] = {
      {"zeros", 0, 0, 0, 0, 0, 0, 0},
      {"largest 127 keeps values, ties to even", 1.5f, 127, 2.5f, 1, 127, 2, 2},
      {"negative ties", -3.5f, -127, -2.5f, 1, -127, -2, -4},
      {"NaN zeroes the block", 5, kNaN, 7, 0, 0, 0, 0},
      {"infinity zeroes the block", 5, -kInf, 7, 0, 0, 0, 0},
      {"below 2^-121 is zero", 0, std::ldexp(1.0f, -122), 0, 0, 0, 0, 0},
      {"2^-121 itself is kept", 0, tiny, -tiny, tiny / 127, 127, -127, 0},
  };
  for (const KernelBackend* b : runnable_backends()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(b->name) + ": " + c.name);
      // Two blocks: the case, then a plain block that must not be disturbed.
      std::vector<float> src(64, c.fill);
      src[0] = c.first;
      src[1] = c.second;
      // The values run from -16 to 15, so the scale is 16 / 127. The first value becomes -127, and
      // the last 15 x 7.9375 = 119.0625, which rounds to 119.
      for (int j = 32; j < 64; ++j) src[j] = float(j - 48);
      std::vector<int8_t> q(64, 99);
      float scales[2] = {-1, -1};
      b->entries.quantize_q8(Q8Rows{q.data(), scales, 64, 32, 1}, src.data(), 64);
      // A zeroed block must have a scale of +0, not -0.
      EXPECT_EQ(bits_of(scales[0]), bits_of(c.scale));
      EXPECT_EQ(q[0], c.q_first);
      EXPECT_EQ(q[1], c.q_second);
      EXPECT_EQ(q[31], c.q_fill);
      EXPECT_EQ(scales[1], 16.0f / 127.0f);
      EXPECT_EQ(q[32], -127);
      EXPECT_EQ(q[63], int8_t(std::nearbyint(15.0f * (127.0f / 16.0f))));
    }
  }
}

TEST(QuantizeQ8, WritesOnlyWholeBlocksAndHonoursStride) {
  for (const KernelBackend* b : runnable_backends()) {
    SCOPED_TRACE(b->name);
    test::Random r(1);
    // 3 rows of 80 columns with block 32: two blocks a row; columns 64..79 stay untouched.
    std::vector<float> src = r.floats(3 * 100);
    std::vector<int8_t> q(3 * 80, 99);
    std::vector<float> scales(6, -1);
    b->entries.quantize_q8(Q8Rows{q.data(), scales.data(), 80, 32, 3}, src.data(), 100);
    for (int i = 0; i < 3; ++i) {
      for (int j = 64; j < 80; ++j) EXPECT_EQ(q[i * 80 + j], 99);
      float m = 0;
      // Columns 32..63 are the second block, whose scale sits at index 1 of the row's two.
      for (int j = 32; j < 64; ++j) m = std::max(m, std::fabs(src[i * 100 + j]));
      EXPECT_EQ(scales[i * 2 + 1], m / 127.0f);
    }
    // A block wider than the row writes nothing.
    std::fill(q.begin(), q.end(), 99);
    // 16 / 32 leaves 0 blocks, so there is nothing to convert.
    b->entries.quantize_q8(Q8Rows{q.data(), scales.data(), 16, 32, 1}, src.data(), 16);
    EXPECT_EQ(q[0], 99);
  }
}

TEST(MatmulQ8, FullBlockOf127GivesExactProduct) {
  for (const KernelBackend* b : runnable_backends()) {
    SCOPED_TRACE(b->name);
    // All weights are equal, so tiled and row-major order are the same and q8_tile isn't needed.
    std::vector<int8_t> w(16 * 32, 127), a(32, 127);
    std::vector<float> ws(16, 1.0f), as(1, 1.0f), out(16);
    ws[3] = 0.25f;
    b->entries.matmul_q8(out.data(), 16, w.data(), ws.data(), nullptr, 16,
                         Q8Rows{a.data(), as.data(), 32, 32, 1}, false);
    // 32 x 127 x 127 = 516128, below 2^24 and so exact as a float.
    EXPECT_EQ(out[0], 516128.0f);
    EXPECT_EQ(out[3], 516128.0f * 0.25f);
  }
}

TEST(MatmulQ8, WholeRowBlockBeyond2To24RoundsToEven) {
  // One block of 1088 columns: d = 1087 x 127 x 127 + 127 x 126 = 17548225, odd and above
  // 2^24, so float(d) is a tie that rounds to the even 17548224.
  const uint32_t k = 1088;
  for (const KernelBackend* b : runnable_backends()) {
    SCOPED_TRACE(b->name);
    std::vector<int8_t> plain(16 * k, 127), tiled(16 * k), a(k, 127);
    // Written before tiling, while the matrix is still row-major. The other 15 rows keep the full
    // sum and serve as a comparison.
    plain[5] = 126;  // row 0, column 5
    q8_tile(tiled.data(), plain.data(), 16, k);
    std::vector<float> ws(16, 1.0f), as(1, 1.0f), out(16);
    b->entries.matmul_q8(out.data(), 16, tiled.data(), ws.data(), nullptr, 16,
                         Q8Rows{a.data(), as.data(), k, k, 1}, false);
    // Floats are 2 apart in this range. The block sum has to be kept as an integer and converted
    // once, since adding in float could round several times and end elsewhere.
    EXPECT_EQ(out[0], 17548224.0f);
    EXPECT_EQ(out[1], 17548352.0f);  // 1088 x 16129, even: exact
  }
}

TEST(MatmulQ8, MatchesDefinitionOnRandomShapes) {
  struct Case {
    uint32_t rows, n, cols, block;
    bool bias, accumulate;
  } cases[] = {
      {1, 16, 32, 32, false, false},  {3, 48, 64, 64, true, false},
      {5, 32, 96, 32, false, true},   {7, 64, 640, 640, true, true},
      {2, 16, 16, 32, true, false},   // cols < block: no blocks, y = scale x 0 + bias
  };
  for (const KernelBackend* b : runnable_backends()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(b->name) + " rows " + std::to_string(c.rows) + " n " +
                   std::to_string(c.n) + " cols " + std::to_string(c.cols));
      test::Random r(c.rows * 1000 + c.cols);
      test::Weights w(r, c.n, c.cols);
      test::Activations a(r, c.rows, c.cols, c.block);
      std::vector<float> bias = r.floats(c.n);
      std::vector<float> old = r.floats(size_t(c.rows) * c.n);
      // Holds the old values in every case, so a kernel that adds without accumulate fails too.
      std::vector<float> out = old;
      b->entries.matmul_q8(out.data(), c.n, w.tiled.data(), w.scales.data(),
                           c.bias ? bias.data() : nullptr, c.n, a.rows, c.accumulate);
      const std::vector<float> want = test::matmul_q8_expected(
          w, a.rows, c.bias ? bias.data() : nullptr, c.accumulate ? &old : nullptr);
      // Bits are compared, so a backend has to follow the reference's order of blocks and its
      // fused steps, not just come close.
      for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(bits_of(out[i]), bits_of(want[i])) << i;
    }
  }
}

TEST(MatmulF32, MatchesDoublePrecisionAndHandlesEdges) {
  for (const KernelBackend* b : runnable_backends()) {
    SCOPED_TRACE(b->name);
    test::Random r(7);
    // k = 19 of the s = 21 rows in a panel are used and input rows are 25 floats apart, so none of
    // these sizes can stand in for another.
    const uint32_t m = 3, n = 40, k = 19, s = 21;  // N = 40: the last 8 columns are skipped
    std::vector<float> panels = r.floats(size_t(n / 16) * 16 * s);
    std::vector<float> in = r.floats(m * 25);
    std::vector<float> add = r.floats(n);
    std::vector<float> out(m * 50, 42.0f);
    b->entries.matmul_f32(out.data(), 50, panels.data(), s, n, k, in.data(), 25, m, add.data(),
                          0, false);
    for (uint32_t i = 0; i < m; ++i) {
      for (uint32_t j = 0; j < 32; ++j) {
        double want = add[j];
        for (uint32_t kk = 0; kk < k; ++kk) {
          // Weight (kk, j) lies in panel j / 16: with j = 20 and kk = 2 the index is 16 x 21 + 2 x
          // 16 + 4 = 372.
          want += double(panels[(j / 16) * 16 * s + kk * 16 + j % 16]) * in[i * 25 + kk];
        }
        EXPECT_NEAR(out[i * 50 + j], want, 1e-5);
      }
      // Covers the 8 skipped columns, 32..39, and the gap up to the output stride.
      for (uint32_t j = 32; j < 50; ++j) EXPECT_EQ(out[i * 50 + j], 42.0f);
    }
    // ReLU maps NaN and negatives to 0; a -0 sum plus the implicit 0 is +0.
    std::vector<float> p16(16, 0.0f);
    p16[0] = kNaN;
    p16[1] = -1.0f;
    p16[2] = -0.0f;
    const float x = 1.0f;
    float o[16];
    // Without an add vector the sum starts from 0; the last argument turns ReLU on.
    b->entries.matmul_f32(o, 16, p16.data(), 1, 16, 1, &x, 1, 1, nullptr, 0, true);
    EXPECT_EQ(o[0], 0.0f);
    EXPECT_EQ(o[1], 0.0f);
    b->entries.matmul_f32(o, 16, p16.data(), 1, 16, 1, &x, 1, 1, nullptr, 0, false);
    // Without ReLU a NaN has to come through, so invalid values aren't hidden.
    EXPECT_TRUE(std::isnan(o[0]));
    EXPECT_EQ(bits_of(o[2]), 0u);
  }
}

}  // namespace
}  // namespace zelvor
