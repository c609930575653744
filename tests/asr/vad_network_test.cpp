/*
 * Checks that the voice detector's probabilities don't depend on how the audio is cut into calls
 * or on whether a call runs in parallel. score feeds the samples through vad_score in batches,
 * with one VadState carried from batch to batch, and the tests compare the joined probabilities
 * for exact equality.
 */
#include "engine/asr/vad_network.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/model/model.h"
#include "engine/platform/thread_pool.h"
#include "tiny_model.h"

namespace zelvor {
namespace {

// Scores x in batches of `batch` frames; the last partial frame zero-padded.
std::vector<float> score(const Model* m, ThreadPool* pool, const std::vector<float>& x,
                         size_t batch, bool parallel) {
  // One state for the whole signal: resetting it inside the loop would make the scores depend on
  // the batch size.
  VadState s;
  vad_reset(s);
  std::vector<float> probs;
  for (size_t pos = 0; pos < x.size(); pos += batch * kVadSamples) {
    const size_t n = std::min(batch * kVadSamples, x.size() - pos);
    // Rounds up, so a remainder of 100 samples still gets a frame; the zeros already in buf fill
    // the rest of it.
    const size_t frames = (n + kVadSamples - 1) / kVadSamples;
    std::vector<float> buf(frames * kVadSamples, 0.0f);
    std::copy(x.begin() + long(pos), x.begin() + long(pos + n), buf.begin());
    std::vector<float> p(frames);
    EXPECT_TRUE(vad_score(s, m->recognizer->vad, pool, buf.data(), frames, parallel, p.data()));
    probs.insert(probs.end(), p.begin(), p.end());
  }
  return probs;
}

TEST(VadNetwork, ParallelAndSequentialGiveTheSameBits) {
  auto model = test::tiny_model();
  std::vector<float> x = test::speechlike(20, 9);
  // 320000 - 412 = 319588 samples, which is 624 frames of 512 and 100 samples over, so 625 scores.
  x.resize(x.size() - 412);  // a trailing partial frame of 100 samples
  ThreadPool* pool = pool_create(3);
  const auto sequential = score(model.get(), pool, x, 256, false);
  ASSERT_EQ(sequential.size(), (x.size() + 511) / 512);
  // 768 frames a batch takes all 625 in a single parallel call, where the sequential run needed
  // three: 256, 256 and 113.
  EXPECT_EQ(score(model.get(), pool, x, 256 * 3, true), sequential);
  // Batch boundaries carry the context and the LSTM state exactly.
  EXPECT_EQ(score(model.get(), nullptr, x, 33, false), sequential);
  pool_destroy(pool);
  for (float p : sequential) {
    EXPECT_GT(p, 0.0f);
    EXPECT_LT(p, 1.0f);
  }
}

TEST(VadNetwork, PartialFrameIsScoredAsZeroPadded) {
  auto model = test::tiny_model();
  std::vector<float> x = test::speechlike(2, 10);
  x.resize(512 * 10 + 100);
  std::vector<float> padded = x;
  padded.resize(512 * 11, 0.0f);
  EXPECT_EQ(score(model.get(), nullptr, x, 256, false),
            score(model.get(), nullptr, padded, 256, false));
}

}  // namespace
}  // namespace zelvor
