#pragma once
#include <cstdint>

namespace zelvor {

struct Recognizer;

// Three stride-2 convolutions and the projection to the encoder width: T feature frames to
// t8 rows of X.
void subsampling_run(Recognizer& r, uint32_t frames, uint32_t t8);

}  // namespace zelvor
