#pragma once
// The voice-activity network: a speech probability for every 512 samples, carrying its LSTM
// state and 64 samples of context from frame to frame across the whole input.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelvor {

struct VadWeights;
struct ThreadPool;

constexpr size_t kVadSamples = 512;
constexpr size_t kVadContext = 64;

struct VadState {
  float h[128] = {};
  float c[128] = {};
  float context[kVadContext] = {};
  std::vector<float> gx;       // 512 per frame of the batch
  std::vector<float> scratch;  // per thread: one piece's buffers
  int scratch_threads = 0;
};

void vad_reset(VadState& s);

// Scores `frames` whole frames of 512 samples (a partial last frame zero-padded by the caller).
// With `parallel` and more than 32 frames, the front end runs on the pool in pieces of 32;
// otherwise on the calling thread. Both give the same bits. False when memory runs out.
bool vad_score(VadState& s, const VadWeights& w, ThreadPool* pool, const float* samples,
               size_t frames, bool parallel, float* probabilities);

}  // namespace zelvor
