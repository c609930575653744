/*
 * Tests the feature extraction and the fixed math functions and position table used with it. The
 * features helper supplies the buffers and a pool of the wanted size for one features_compute
 * call, so that each test states just samples and a thread count. Results that must not depend on
 * threads or on bad samples are compared exactly; log, sine and cosine may differ from the library
 * by one unit in the last place.
 */
#include "engine/asr/features.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/asr/positions.h"
#include "engine/model/model.h"
#include "engine/platform/thread_pool.h"
#include "tiny_model.h"

namespace zelvor {
namespace {

// Distance in units in the last place between two finite floats of the same sign.
int64_t ulps(float a, float b) {
  int32_t x, y;
  std::memcpy(&x, &a, 4);
  std::memcpy(&y, &b, 4);
  // Negative floats are stored as sign and magnitude, so their integers run backwards. This puts
  // them in order below zero and makes -0.0 and 0.0 both 0.
  if (x < 0) x = int32_t(0x80000000u) - x;
  if (y < 0) y = int32_t(0x80000000u) - y;
  return std::llabs(int64_t(x) - int64_t(y));
}

std::vector<float> features(const FeatureWeights& f, const std::vector<float>& x, int threads,
                            uint32_t* frames = nullptr) {
  ThreadPool* pool = pool_create(threads);
  const uint32_t T = uint32_t(x.size() / f.hop_length);
  // The extra element keeps the buffer non-empty when T is 0. A value left unwritten shows as -7,
  // not as a plausible 0.
  std::vector<float> out(size_t(T) * f.n_mels + 1, -7.0f);
  std::vector<float> signal(size_t(f.hop_length) * T + f.n_fft);
  const size_t stride = 64 * (f.n_fft / 2 + 1) + f.n_fft;
  // One stride of scratch for each thread.
  std::vector<float> scratch(stride * size_t(threads));
  const uint32_t t = features_compute(f, pool, x.data(), x.size(), out.data(), signal.data(),
                                      scratch.data(), stride);
  pool_destroy(pool);
  if (frames) *frames = t;
  out.resize(size_t(t) * f.n_mels);
  return out;
}

class Features : public testing::Test {
 protected:
  void SetUp() override {
    model_ = test::tiny_model();
    ASSERT_TRUE(model_);
  }
  const FeatureWeights& f() const { return model_->features; }
  test::ModelPtr model_;
};

TEST_F(Features, FrameCounts) {
  uint32_t t = 99;
  features(f(), std::vector<float>(159, 0.1f), 1, &t);
  EXPECT_EQ(t, 0u);
  // One frame: its normalisation divides by norm_eps alone, and every value is its own mean.
  const auto one = features(f(), test::speechlike(0.01, 1), 1, &t);
  EXPECT_EQ(t, 1u);
  for (float v : one) EXPECT_EQ(v, 0.0f);
  // The 159 samples left over do not make another frame: with a hop of 160, 16159 / 160 rounds
  // down to 100.
  features(f(), std::vector<float>(16000 + 159, 0.1f), 1, &t);
  EXPECT_EQ(t, 100u);
}

TEST_F(Features, SilenceIsZeroAfterNormalisation) {
  for (float v : features(f(), std::vector<float>(8000, 0.0f), 2)) EXPECT_EQ(v, 0.0f);
}

TEST_F(Features, NonFiniteSamplesCountAsZero) {
  std::vector<float> x = test::speechlike(1.0, 2);
  std::vector<float> y = x;
  x[1000] = std::numeric_limits<float>::quiet_NaN();
  x[5000] = std::numeric_limits<float>::infinity();
  x[5001] = -std::numeric_limits<float>::infinity();
  y[1000] = y[5000] = y[5001] = 0.0f;
  // NaN equals nothing, itself included, so one that reached the output would fail this
  // comparison.
  EXPECT_EQ(features(f(), x, 1), features(f(), y, 1));
}

TEST_F(Features, SameBitsForEveryThreadCount) {
  const std::vector<float> x = test::speechlike(5.0, 3);
  const auto one = features(f(), x, 1);
  for (int threads : {2, 3, 4, 8}) EXPECT_EQ(features(f(), x, threads), one) << threads;
}

TEST(LogFixed, WithinOneUlpOfTheLibrary) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> e(-100, 40);
  for (int i = 0; i < 100000; ++i) {
    // Drawing the exponent evenly covers tiny and large values alike, from 2^-100 to 2^40.
    const float v = std::pow(2.0f, e(rng));
    EXPECT_LE(ulps(log_fixed(v), float(std::log(double(v)))), 1) << v;
  }
  EXPECT_EQ(log_fixed(1.0f), 0.0f);
}

TEST(SinCosFixed, WithinOneUlpOverAWindowsDistances) {
  // A 30.72 s window has 384 encoder frames: distances up to 383, frequencies in (0, 1].
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> freq(0.0f, 1.0f);
  for (int i = 0; i < 200000; ++i) {
    // i % 767 runs from 0 to 766, so the distance covers -383 to 383.
    const float theta = freq(rng) * float(int(i % 767) - 383);
    float s, c;
    sincos_fixed(double(theta), &s, &c);
    EXPECT_LE(ulps(s, float(std::sin(double(theta)))), 1) << theta;
    EXPECT_LE(ulps(c, float(std::cos(double(theta)))), 1) << theta;
  }
}

TEST(Positions, RowsHoldDistancesFromLargestToSmallest) {
  const std::vector<float> freq = {1.0f, 0.5f};
  // Three frames need 2 * 3 - 1 = 5 distances, and each row holds a sine and cosine pair for both
  // frequencies.
  std::vector<float> table(5 * 4);
  positions_compute(nullptr, freq.data(), 4, 3, table.data());
  // Row 2 is distance 0: sines 0, cosines 1; row 0 is distance 2, row 4 distance -2.
  EXPECT_EQ(table[2 * 4 + 0], 0.0f);
  EXPECT_EQ(table[2 * 4 + 1], 1.0f);
  EXPECT_EQ(table[0], float(std::sin(2.0)));
  EXPECT_EQ(table[4 * 4], -float(std::sin(2.0)));
  // Column 3 is the cosine for the second frequency: 0.5 * -2 = -1.
  EXPECT_EQ(table[4 * 4 + 3], float(std::cos(-1.0)));
}

}  // namespace
}  // namespace zelvor
