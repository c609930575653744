// What the writer stores is what binding hands the kernels.
#include <gtest/gtest.h>

#include <vector>

#include "engine/kernels/q8_layout.h"
#include "engine/model/model.h"
#include "model_fixture.h"
#include "zvm/presets.h"

namespace zelvor {
namespace {

TEST(Writer, Q8MatrixRoundTripsThroughTheFile) {
  zvm::Writer w = zvm::make_recognizer(*zvm::recognizer_preset("tiny"), 1, "q8");
  const uint32_t rows = 32, cols = 64;  // joint.enc.w is J x D
  std::vector<int8_t> values(rows * cols);
  std::vector<float> scales(rows);
  for (uint32_t i = 0; i < values.size(); ++i) values[i] = int8_t(int(i * 37 % 255) - 127);
  for (uint32_t r = 0; r < rows; ++r) scales[r] = 0.25f * (r + 1);
  w.q8("joint.enc.w", rows, cols, values, scales);
  Model* m = test::open_written(w);
  ASSERT_NE(m, nullptr);
  const Q8Matrix& q = m->recognizer->joint_enc;
  ASSERT_EQ(q.rows, rows);
  ASSERT_EQ(q.cols, cols);
  std::vector<int8_t> back(rows * cols);
  q8_untile(back.data(), q.data, rows, cols);
  EXPECT_EQ(back, values);
  EXPECT_EQ(std::vector<float>(q.scales, q.scales + rows), scales);
  // Row 17, column 5 of a 64-column matrix: group 1, tile 1, row 1 of the tile, byte 1.
  EXPECT_EQ(q.data[(1 * 16 + 1) * 64 + 1 * 4 + 1], values[17 * cols + 5]);
  model_close(m);
}

TEST(Writer, FloatMatrixIsQuantizedPerRow) {
  zvm::Writer w = zvm::make_recognizer(*zvm::recognizer_preset("tiny"), 1, "q8");
  std::vector<float> values(32 * 64, 0.0f);
  values[0] = 2.54f;  // row 0's largest magnitude
  values[1] = 1.27f;
  values[64 + 3] = -4.0f;  // row 1's
  w.q8("joint.enc.w", 32, 64, values);
  Model* m = test::open_written(w);
  ASSERT_NE(m, nullptr);
  const Q8Matrix& q = m->recognizer->joint_enc;
  std::vector<int8_t> back(32 * 64);
  q8_untile(back.data(), q.data, 32, 64);
  EXPECT_EQ(back[0], 127);
  EXPECT_EQ(back[64 + 3], -127);
  EXPECT_FLOAT_EQ(q.scales[0], 2.54f / 127);
  EXPECT_EQ(q.scales[2], 0.0f);  // an all-zero row
  model_close(m);
}

}  // namespace
}  // namespace zelvor
