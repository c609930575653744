/*
 * Carries embeddings of past audio from step to step. A chunk's embeddings enter a FIFO, the
 * oldest leave it for the speaker cache, and a cache that outgrows cache_len is compressed by
 * scoring its frames per speaker and keeping the best. fifo_cache_update drives this and must run
 * while d.X and d.post still hold the step's rows. Once cache posteriors are kept, they move
 * together with the embeddings, so a row index means the same frame in both.
 */
#include "engine/diar/speaker_cache.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/diar/diarizer_state.h"
#include "engine/model/weights.h"

namespace zelvor {

namespace {

constexpr float kLn2 = 0.6931472f;
constexpr float kMinusInf = -std::numeric_limits<float>::infinity();
constexpr float kPlusInf = std::numeric_limits<float>::infinity();

// Taking the log in double leaves little error beyond the final rounding to float.
float log_rounded(float v) { return float(std::log(double(v))); }

// Highest score first; equal scores keep index order.
struct ByScore {
  const float* scores;
  size_t stride;
  // The index tie-break gives std::sort, which is not stable, one fixed result for equal scores.
  bool operator()(uint32_t a, uint32_t b) const {
    const float sa = scores[a * stride], sb = scores[b * stride];
    if (sa != sb) return sa > sb;
    return a < b;
  }
};

// Adds `amount` to the best `count` scores of speaker s (column s of k rows).
void boost_best(float* scores, uint32_t k, uint32_t K, uint32_t s, uint32_t count, float amount,
                uint32_t* order) {
  count = std::min(count, k);
  if (count == 0) return;
  for (uint32_t f = 0; f < k; ++f) order[f] = f;
  std::sort(order, order + k, ByScore{scores + s, K});
  for (uint32_t i = 0; i < count; ++i) {
    float& v = scores[size_t(order[i]) * K + s];
    // With few usable frames, excluded ones can fall among the best `count`; they stay excluded.
    if (v != kMinusInf) v += amount;
  }
}

}  // namespace

void cache_compress(const CacheShape& c, float* emb, float* post, uint32_t k, float* scores,
                    uint32_t* order, float* cache_new, float* post_new) {
  const uint32_t K = c.K, D = c.D;
  const float thr = c.score_threshold;
  for (uint32_t f = 0; f < k; ++f) {
    const float* p = post + size_t(f) * K;
    float B = 0;
    // The lower bound thr, when positive, keeps the log finite at p = 1.
    for (uint32_t s = 0; s < K; ++s) B += log_rounded(std::max(1.0f - p[s], thr));
    for (uint32_t s = 0; s < K; ++s) {
      float v = kMinusInf;
      if (p[s] > 0.5f) {
        const float a = log_rounded(std::max(p[s], thr));
        const float b = log_rounded(std::max(1.0f - p[s], thr));
        // The speaker's own log(1 - p) cancels out of B, leaving log(2 * p * product of the
        // others' 1 - p). With two speakers at 0.9 and 0.1 this is log(1.62) = 0.48; at 0.9 and
        // 0.6 it is log(0.72) = -0.33, so overlapped speech scores low.
        v = (a - b) + B + kLn2;
      }
      scores[size_t(f) * K + s] = v;
    }
  }
  // Each speaker's quota of cache slots, less its silence slots: cache_len 188, K 4 and sil_frames
  // 3 give 44. It is signed because the silence slots may exceed the share.
  const int64_t Q = int64_t(c.cache_len / K) - int64_t(c.sil_frames);
  const float Qf = float(Q);
  const int64_t floor_pos = int64_t(std::floor(Qf * c.min_pos_scores));
  for (uint32_t s = 0; s < K; ++s) {
    int64_t positive = 0;
    for (uint32_t f = 0; f < k; ++f) positive += scores[size_t(f) * K + s] > 0.0f;
    // A speaker with too few positive frames keeps its weaker ones, so that it is not pushed out
    // of the cache; the others lose theirs.
    if (positive < floor_pos) continue;
    for (uint32_t f = 0; f < k; ++f) {
      float& v = scores[size_t(f) * K + s];
      if (!(v > 0.0f) && post[size_t(f) * K + s] > 0.5f) v = kMinusInf;
    }
  }
  if (c.boost_latest > 0) {
    // Rows from cache_len on are the newest ones. Excluded frames stay at minus infinity whatever
    // is added.
    for (uint32_t f = c.cache_len; f < k; ++f)
      for (uint32_t s = 0; s < K; ++s) scores[size_t(f) * K + s] += c.boost_latest;
  }
  const auto share = [&](float factor) {
    const float v = std::floor(Qf * factor);
    return v <= 0 ? 0u : uint32_t(std::min<float>(v, float(k)));
  };
  for (uint32_t s = 0; s < K; ++s) boost_best(scores, k, K, s, share(c.strong_boost), 2 * kLn2, order);
  // This pass ranks the scores already raised by the first, so a frame can gain 2 ln 2 and then
  // another ln 2.
  for (uint32_t s = 0; s < K; ++s) boost_best(scores, k, K, s, share(c.weak_boost), kLn2, order);

  // Candidates: speaker s, position j < k is frame j's score; positions k.. are silence.
  const uint32_t per = k + c.sil_frames, total = K * per;
  const auto score_of = [&](uint32_t idx) {
    const uint32_t s = idx / per, j = idx % per;
    // Plus infinity puts the silence slots ahead of all frames in the selection, so each speaker
    // gets its silence as long as cache_len has room.
    return j < k ? scores[size_t(j) * K + s] : kPlusInf;
  };
  for (uint32_t i = 0; i < total; ++i) order[i] = i;
  const uint32_t take = std::min(c.cache_len, total);
  std::partial_sort(order, order + take, order + total, [&](uint32_t a, uint32_t b) {
    const float sa = score_of(a), sb = score_of(b);
    if (sa != sb) return sa > sb;
    return a < b;
  });
  uint32_t kept = 0;
  // Excluded frames can be picked when there are too few good ones. They are dropped here, and the
  // slots left at the end become silence.
  for (uint32_t i = 0; i < take; ++i)
    if (score_of(order[i]) != kMinusInf) order[kept++] = order[i];
  // Index order groups the slots by speaker, then by time, with each speaker's silence last. With
  // per = 203, index 205 is speaker 1, frame 2. A frame chosen for two speakers appears twice.
  std::sort(order, order + kept);
  for (uint32_t slot = 0; slot < c.cache_len; ++slot) {
    float* e = cache_new + size_t(slot) * D;
    float* p = post_new + size_t(slot) * K;
    const uint32_t j = slot < kept ? order[slot] % per : k;
    if (j < k) {
      std::memcpy(e, emb + size_t(j) * D, D * sizeof(float));
      std::memcpy(p, post + size_t(j) * K, K * sizeof(float));
    } else {
      std::memcpy(e, c.sil, D * sizeof(float));
      std::fill(p, p + K, 0.0f);
    }
  }
  // The result is built apart because a slot's source row may lie anywhere in emb, and writing in
  // place could destroy rows still to be copied.
  std::memcpy(emb, cache_new, size_t(c.cache_len) * D * sizeof(float));
  std::memcpy(post, post_new, size_t(c.cache_len) * K * sizeof(float));
}

CacheShape cache_shape(const Diarizer& d) {
  const DiarizerWeights& w = *d.w;
  CacheShape c;
  c.D = d.z.D;
  c.K = d.z.K;
  c.cache_len = w.cache_len;
  c.sil_frames = w.sil_frames;
  c.score_threshold = w.score_threshold;
  c.boost_latest = w.boost_latest;
  c.strong_boost = w.strong_boost;
  c.weak_boost = w.weak_boost;
  c.min_pos_scores = w.min_pos_scores;
  c.sil = w.sil;
  return c;
}

void fifo_cache_update(Diarizer& d, uint32_t j0, uint32_t q) {
  const DiarizerWeights& w = *d.w;
  const uint32_t D = d.z.D, K = d.z.K, g = d.fifo_count, k = d.cache_count;
  const float* chunk = d.X + size_t(j0) * D;
  if (g + q <= w.fifo_len) {
    std::memcpy(d.fifo + size_t(g) * D, chunk, size_t(q) * D * sizeof(float));
    d.fifo_count = g + q;
    return;
  }
  // Pops at least the overflow and at least update_period rows, but no more than exist. With
  // fifo_len 188, g 180, q 12 and update_period 144 the overflow is 4, yet 144 rows leave and 48
  // stay.
  const uint32_t n = std::min(std::max(g + q - w.fifo_len, w.update_period), g + q);
  // Posteriors for the cache are first needed when it is about to overflow. Its frames are the
  // first k sequence rows, so this step's d.post supplies them; later steps keep the stored
  // values.
  if (!d.cache_posteriors && k + n > w.cache_len) {
    std::memcpy(d.cache_post, d.post, size_t(k) * K * sizeof(float));
    d.cache_posteriors = true;
  }
  const uint32_t from_fifo = std::min(n, g), from_chunk = n - from_fifo;
  std::memcpy(d.cache + size_t(k) * D, d.fifo, size_t(from_fifo) * D * sizeof(float));
  std::memcpy(d.cache + size_t(k + from_fifo) * D, chunk, size_t(from_chunk) * D * sizeof(float));
  if (d.cache_posteriors) {
    // The FIFO follows the cache in the sequence, so its posteriors start at row k, while the
    // chunk's start at j0, after the left context.
    std::memcpy(d.cache_post + size_t(k) * K, d.post + size_t(k) * K,
                size_t(from_fifo) * K * sizeof(float));
    std::memcpy(d.cache_post + size_t(k + from_fifo) * K, d.post + size_t(j0) * K,
                size_t(from_chunk) * K * sizeof(float));
  }
  // The ranges can overlap, hence memmove. It must follow the copy into the cache, as it
  // overwrites the popped rows.
  std::memmove(d.fifo, d.fifo + size_t(from_fifo) * D, size_t(g - from_fifo) * D * sizeof(float));
  std::memcpy(d.fifo + size_t(g - from_fifo) * D, chunk + size_t(from_chunk) * D,
              size_t(q - from_chunk) * D * sizeof(float));
  d.fifo_count = g + q - n;
  d.cache_count = k + n;
  if (d.cache_count > w.cache_len) {
    // The posteriors are present by now, since the size test above is the same as this one.
    cache_compress(cache_shape(d), d.cache, d.cache_post, d.cache_count, d.scores, d.order,
                   d.cache_new, d.post_new);
    d.cache_count = w.cache_len;
  }
}

}  // namespace zelvor
