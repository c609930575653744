#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/diar/diarizer_state.h"
#include "engine/diar/speaker_cache.h"
#include "engine/model/weights.h"

namespace zelvor {
namespace {

// A cache of k frames whose embeddings are their own index (D = 2), with crafted posteriors.
struct CraftedCache {
  CacheShape shape;
  std::vector<float> sil, emb, post, scores, cache_new, post_new;
  std::vector<uint32_t> order;
  uint32_t frames = 0;
  CraftedCache(uint32_t K, uint32_t cache_len, uint32_t sil_frames, const std::vector<float>& p) {
    const uint32_t k = uint32_t(p.size() / K);
    shape.D = 2;
    shape.K = K;
    shape.cache_len = cache_len;
    shape.sil_frames = sil_frames;
    shape.score_threshold = 0.5f;
    shape.boost_latest = 0.05f;
    shape.strong_boost = 0.75f;
    shape.weak_boost = 1.5f;
    shape.min_pos_scores = 0.5f;
    sil = {-1.0f, -2.0f};
    shape.sil = sil.data();
    for (uint32_t f = 0; f < k; ++f) emb.insert(emb.end(), {float(f), float(f)});
    post = p;
    // Room for the compressed cache, as the diarizer's own stores have.
    emb.resize(std::max<size_t>(emb.size(), size_t(cache_len) * 2));
    post.resize(std::max<size_t>(post.size(), size_t(cache_len) * K));
    frames = k;
    scores.resize(size_t(k) * K);
    order.resize(size_t(K) * (k + sil_frames));
    cache_new.resize(size_t(cache_len) * 2);
    post_new.resize(size_t(cache_len) * K);
  }
  void compress() {
    cache_compress(shape, emb.data(), post.data(), frames, scores.data(),
                   order.data(), cache_new.data(), post_new.data());
  }
  // The frame in slot i, or -1 for a silence row (checking its zero posteriors).
  int slot(uint32_t i) const {
    if (emb[2 * i] == -1.0f && emb[2 * i + 1] == -2.0f) {
      for (uint32_t s = 0; s < shape.K; ++s) EXPECT_EQ(post[i * shape.K + s], 0.0f);
      return -1;
    }
    return int(emb[2 * i]);
  }
};

TEST(CacheCompression, SilentSpeakerKeepsOnlySilenceRows) {
  // Speaker 0 speaks in every frame (rising confidence), speaker 1 never.
  std::vector<float> p;
  const float p0[] = {0.6f, 0.9f, 0.7f, 0.95f, 0.55f, 0.8f, 0.99f, 0.65f, 0.85f, 0.75f};
  for (float v : p0) p.insert(p.end(), {v, 0.1f});
  CraftedCache c(2, 8, 1, p);
  c.compress();
  // Q = 8 / 2 - 1 = 3. Two silence candidates always win; 6 real frames of speaker 0, the
  // most confident, in time order, then speaker 0's silence row and speaker 1's.
  const int want[] = {1, 3, 5, 6, 8, 9, -1, -1};
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(c.slot(i), want[i]) << i;
  // A kept frame keeps its posteriors.
  EXPECT_EQ(c.post[0], 0.9f);
  EXPECT_EQ(c.post[1], 0.1f);
}

TEST(CacheCompression, EverySpeakerBlockEndsWithSilence) {
  // Two speakers alternating, few confident frames: fewer real candidates than free slots.
  std::vector<float> p = {0.9f, 0.0f,  0.0f, 0.8f,  0.2f, 0.3f,  0.7f, 0.1f,
                          0.1f, 0.95f, 0.3f, 0.2f,  0.4f, 0.4f,  0.1f, 0.1f,
                          0.0f, 0.0f};
  CraftedCache c(2, 12, 2, p);
  c.compress();
  // Speaker 0: frames 0 and 3, two silence rows; speaker 1: frames 1 and 4, two silence rows;
  // the remaining slots are silence too.
  const int want[] = {0, 3, -1, -1, 1, 4, -1, -1, -1, -1, -1, -1};
  for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(c.slot(i), want[i]) << i;
}

TEST(CacheCompression, FloorDropsOverlapFramesOfConfidentSpeakers) {
  // Q = 12 / 2 - 1 = 5; floor(5 x 0.5) = 2 positive frames are enough. Frames 3 and 4 have
  // both speakers above 0.5, so their scores are finite but not above 0: the floor drops them.
  // Frames 8 to 13 are silence for both.
  std::vector<float> p = {0.9f, 0.1f, 0.9f, 0.1f, 0.9f, 0.1f, 0.6f, 0.9f, 0.6f, 0.9f,
                          0.1f, 0.9f, 0.1f, 0.9f, 0.1f, 0.9f};
  for (int f = 8; f < 14; ++f) p.insert(p.end(), {0.1f, 0.1f});
  CraftedCache c(2, 12, 1, p);
  c.compress();
  const int want[] = {0, 1, 2, -1, 5, 6, 7, -1, -1, -1, -1, -1};
  for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(c.slot(i), want[i]) << i;
}

// A diarizer record holding only what the FIFO and cache update reads.
struct Stores {
  DiarizerWeights w;
  Diarizer d;
  std::vector<float> X, post, fifo, cache, cache_post, scores, cache_new, post_new;
  std::vector<uint32_t> order;
  Stores(uint32_t fifo_len, uint32_t cache_len, uint32_t update_period, uint32_t chunk) {
    w.fifo_len = fifo_len;
    w.cache_len = cache_len;
    w.update_period = update_period;
    w.sil_frames = 1;
    w.score_threshold = 0.5f;
    w.strong_boost = 0.75f;
    w.weak_boost = 1.5f;
    w.min_pos_scores = 0.5f;
    static const float sil[2] = {-1.0f, -2.0f};
    w.sil = sil;
    d.w = &w;
    d.z.D = 2;
    d.z.K = 1;
    const uint32_t W = cache_len + fifo_len + chunk;
    X.resize(W * 2);
    post.resize(W);
    fifo.resize((fifo_len + chunk) * 2);
    cache.resize(W * 2);
    cache_post.resize(W);
    scores.resize(W);
    order.resize(W + 1);
    cache_new.resize(cache_len * 2);
    post_new.resize(cache_len);
    d.X = X.data();
    d.post = post.data();
    d.fifo = fifo.data();
    d.cache = cache.data();
    d.cache_post = cache_post.data();
    d.scores = scores.data();
    d.order = order.data();
    d.cache_new = cache_new.data();
    d.post_new = post_new.data();
  }
  // A step with the cache and FIFO in front and q new frames labelled from `label`.
  void step(uint32_t q, float label, float p) {
    const uint32_t k = d.cache_count, g = d.fifo_count;
    for (uint32_t i = 0; i < k; ++i) X[2 * i] = cache[2 * i], post[i] = p + 0.01f * float(i);
    for (uint32_t i = 0; i < g; ++i) X[2 * (k + i)] = fifo[2 * i], post[k + i] = p;
    for (uint32_t i = 0; i < q; ++i) X[2 * (k + g + i)] = label + float(i), post[k + g + i] = p;
    fifo_cache_update(d, k + g, q);
  }
};

TEST(FifoAndCache, NoFifoSendsChunksStraightToTheCache) {
  Stores s(0, 8, 2, 4);
  s.step(3, 10, 0.9f);
  EXPECT_EQ(s.d.fifo_count, 0u);
  ASSERT_EQ(s.d.cache_count, 3u);
  EXPECT_FALSE(s.d.cache_posteriors);
  EXPECT_EQ(s.cache[2 * 2], 12.0f);
}

TEST(FifoAndCache, FirstOverflowTakesThisStepsPosteriors) {
  Stores s(2, 4, 2, 3);
  s.step(2, 10, 0.9f);  // FIFO 10 11
  EXPECT_EQ(s.d.fifo_count, 2u);
  EXPECT_EQ(s.d.cache_count, 0u);
  s.step(3, 20, 0.8f);  // pops 10 11 20 (3 = 2 + 3 - 2); FIFO 21 22
  EXPECT_EQ(s.d.cache_count, 3u);
  EXPECT_EQ(s.d.fifo_count, 2u);
  EXPECT_EQ(s.fifo[0], 21.0f);
  EXPECT_EQ(s.fifo[2], 22.0f);
  EXPECT_EQ(s.cache[4], 20.0f);
  EXPECT_FALSE(s.d.cache_posteriors);
  // The next pop overflows the cache: the three cached frames take this step's posteriors
  // (0.7, 0.71, 0.72), the popped ones theirs (0.7); then the cache is compressed to 4.
  s.step(2, 30, 0.7f);
  EXPECT_TRUE(s.d.cache_posteriors);
  EXPECT_EQ(s.d.cache_count, 4u);
  EXPECT_EQ(s.d.fifo_count, 2u);
  EXPECT_EQ(s.fifo[0], 30.0f);
  // Q = 3: the two best frames get the strong boost, four the weak one (equal scores keep
  // frame order), so 20, 11 and 10 join the silence row, back in time order.
  const float want_label[] = {10, 11, 20, -1};
  const float want_post[] = {0.7f, 0.7f + 0.01f, 0.7f + 0.02f, 0.0f};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(s.cache[2 * i], want_label[i]) << i;
    EXPECT_EQ(s.cache_post[i], want_post[i]) << i;
  }
  // The kept frames keep those posteriors; the popped ones bring this step's.
  s.step(2, 40, 0.95f);
  const float next_label[] = {20, 30, 31, -1};
  const float next_post[] = {0.7f + 0.02f, 0.95f, 0.95f, 0.0f};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(s.cache[2 * i], next_label[i]) << i;
    EXPECT_EQ(s.cache_post[i], next_post[i]) << i;
  }
}

}  // namespace
}  // namespace zelvor
