#pragma once
// One stretch of samples through features, encoder and projection, and then the decoder.

#include <cstdint>
#include <vector>

#include "zelvor/recognizer.h"

namespace zelvor {

struct Recognizer;

// Features, encoder and projection of n samples into the recognizer's projection buffer
// `buffer` (0 or 1). t8 is 0 when the stretch is shorter than a hop. False when the encoder
// gives no frames or memory runs out.
bool window_encode(Recognizer& r, const float* samples, int64_t n, int buffer, uint32_t* t8);

// Decodes t8 projections of `buffer` into `tokens`; false when memory runs out.
bool window_tokens(Recognizer& r, uint32_t t8, int buffer, bool use_pool,
                   std::vector<Token>* tokens);

// Both in turn, on the recognizer's pool.
bool window_decode(Recognizer& r, const float* samples, int64_t n, int buffer,
                   std::vector<Token>* tokens);

}  // namespace zelvor
