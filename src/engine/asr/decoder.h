#pragma once
// Greedy token-and-duration transducer search over one window's encoder projections.

#include <cstdint>
#include <vector>

#include "engine/kernels/kernels.h"
#include "zelvor/recognizer.h"

namespace zelvor {

struct RecognizerWeights;
struct ThreadPool;

struct DecoderState {
  std::vector<float> h, c;  // pred_layers x H each
  std::vector<float> gates; // 4H
  std::vector<float> x;     // H: the current layer input
  std::vector<float> pred;  // J
  std::vector<float> hid;   // J
  std::vector<float> logits;  // joint_rows
  std::vector<int8_t> qdata;
  std::vector<float> qscale;
  std::vector<Token> tokens;  // the window's tokens
  size_t token_count = 0;
};

// Sizes the state for the model; false when memory runs out.
bool decoder_init(DecoderState& d, const RecognizerWeights& w);

// Decodes t8 rows of J projections. With `use_pool`, large products run on the pool and the
// pool's active count is lowered to min(threads, 4) meanwhile. Returns the token count (the
// tokens are d.tokens[0..count)), or -1 when the token list cannot grow.
int64_t decoder_run(DecoderState& d, const RecognizerWeights& w, ThreadPool* pool, int threads,
                    uint32_t t8, const float* enc, bool use_pool);

}  // namespace zelvor
