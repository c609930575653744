#pragma once
// The relative-position table of the attention layers, by a fixed sine and cosine recipe.

#include <cstdint>

namespace zelvor {

struct ThreadPool;

// Sine and cosine of theta by the engine's fixed double-precision series, rounded to float.
void sincos_fixed(double theta, float* sine, float* cosine);

// Fills (2 t8 - 1) rows of d values: row i holds distance t8 - 1 - i, column 2k the sine and
// 2k + 1 the cosine of freq[k] x distance.
void positions_compute(ThreadPool* pool, const float* freq, uint32_t d, uint32_t t8, float* out);

}  // namespace zelvor
