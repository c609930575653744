#pragma once
// The diarizer instance: stream state, speaker cache, FIFO and the step's work buffers, all in
// one arena sized from the model's params at creation.

#include <cstddef>
#include <cstdint>

#include "engine/kernels/kernels.h"

namespace zelvor {

struct Model;
struct DiarizerWeights;
struct FeatureWeights;
struct ThreadPool;

struct DiarizerSizes {
  uint32_t D, F, M, N, P, A, K, S, hop, Z, U;
  uint32_t W;          // longest sequence of embedding frames
  uint32_t W16;        // Round16(W)
  uint32_t new_rows;   // most new embeddings in one step
  uint32_t feature_frames;  // most feature frames in one step (a multiple of Z)
  uint32_t cache_cap;  // cache_len plus the largest pop
  uint32_t fifo_cap;   // fifo_len plus one chunk
  uint64_t sample_cap;
  uint32_t q8_cols;    // widest quantized row
  uint32_t bins;
  size_t feature_scratch;  // floats per thread for the log-mel routine
  size_t thread_scratch;   // floats per thread in all
};

struct Diarizer {
  const Model* model = nullptr;
  const DiarizerWeights* w = nullptr;
  const FeatureWeights* fw = nullptr;
  ThreadPool* pool = nullptr;
  int threads = 1;
  DiarizerSizes z{};
  void* arena = nullptr;

  // Stream state.
  uint64_t received = 0;
  uint64_t done = 0;  // feature frames consumed
  uint64_t base = 0;
  uint64_t held = 0;
  uint32_t fifo_count = 0;
  uint32_t cache_count = 0;
  bool cache_posteriors = false;

  float* samples = nullptr;       // sample_cap
  float* cache = nullptr;         // cache_cap x D
  float* cache_post = nullptr;    // cache_cap x K
  float* fifo = nullptr;          // fifo_cap x D

  // Work buffers of one step.
  float* signal = nullptr;     // pre-emphasised samples
  float* features = nullptr;   // feature_frames x M
  float* X = nullptr;          // W x D
  float* x = nullptr;          // W x D
  float* q = nullptr;          // W x D
  float* k = nullptr;          // W x D
  float* att = nullptr;        // W x D
  float* hidden = nullptr;     // W x F
  float* keys = nullptr;       // D x W16
  float* values = nullptr;     // D x W16
  Q8Rows qa{}, qb{};           // W x q8_cols (qb also holds W x U rows of P)
  float* proj = nullptr;       // W x P
  float* up = nullptr;         // W x U x P
  float* head = nullptr;       // W x U x P
  float* logits = nullptr;     // W x U x S
  float* prob = nullptr;       // W x U x K
  float* post = nullptr;       // W x K
  float* rope_cos = nullptr;   // W x A/2
  float* rope_sin = nullptr;
  float* scratch = nullptr;    // threads x thread_scratch

  // Cache compression work areas.
  float* scores = nullptr;     // cache_cap x K
  uint32_t* order = nullptr;   // K x (cache_cap + sil_frames)
  float* cache_new = nullptr;  // cache_len x D
  float* post_new = nullptr;   // cache_len x K
};

}  // namespace zelvor
