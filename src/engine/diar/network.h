#pragma once
#include <cstdint>

namespace zelvor {

struct Diarizer;

// Runs the network on the T rows of d.X: probabilities (T x U rows of K) in d.prob and
// posteriors per embedding frame (T rows of K) in d.post.
void network_run(Diarizer& d, uint32_t T);

}  // namespace zelvor
