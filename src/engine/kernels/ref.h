#pragma once
// The portable scalar build of the kernels: the definition every other build must equal.

#include "engine/kernels/kernels.h"

namespace zelvor::ref {

#include "engine/kernels/kernel_signatures.inc"

// Row sums every build shares: element j goes into partial sum j % 16, and the 16 partial sums
// are combined by a fixed tree.
float combine16(const float p[16]);
float sum16(const float* x, uint32_t n);

inline float sigmoid(float x) { return 1.0f / (exp_approx(-x) + 1.0f); }

}  // namespace zelvor::ref
