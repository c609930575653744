#pragma once
// The FIFO of recent embeddings and the speaker cache with its score-based compression.

#include <cstdint>

namespace zelvor {

struct Diarizer;

struct CacheShape {
  uint32_t D = 0, K = 0, cache_len = 0, sil_frames = 0;
  float score_threshold = 0, boost_latest = 0, strong_boost = 0, weak_boost = 0;
  float min_pos_scores = 0;
  const float* sil = nullptr;  // D
};

// Shrinks k > cache_len frames (embeddings k x D, posteriors k x K, both updated in place) to
// exactly cache_len rows. scores has room for k x K, order for K x (k + sil_frames), and
// cache_new / post_new for cache_len rows.
void cache_compress(const CacheShape& c, float* embeddings, float* posteriors, uint32_t k,
                    float* scores, uint32_t* order, float* cache_new, float* post_new);

// After a step: moves the chunk's q embeddings (sequence rows j0..) into the FIFO, popping
// into the cache and compressing it when needed. The step's posteriors are in d.post.
void fifo_cache_update(Diarizer& d, uint32_t j0, uint32_t q);

CacheShape cache_shape(const Diarizer& d);

}  // namespace zelvor
