#pragma once
#include <cstdint>

namespace zelvor {

struct Recognizer;
struct EncoderLayerWeights;

// Relative-position self-attention of one layer on the normalised rows in the area's `norm`
// (already quantized in qa); adds the output projection to X.
void attention_run(Recognizer& r, const EncoderLayerWeights& l, uint32_t t8);

}  // namespace zelvor
