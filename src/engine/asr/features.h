#pragma once
// Normalised log-mel features of one window: T = floor(L / hop) frames of n_mels values.

#include <cstddef>
#include <cstdint>

namespace zelvor {

struct FeatureWeights;
struct ThreadPool;

// The natural logarithm by the engine's fixed double-precision series, rounded to float.
float log_fixed(float v);

// Fills `out` (T x n_mels) from L samples; `signal` holds hop x T + N floats and `scratch`
// per thread `scratch_stride` floats (64 spectra and the FFT's scratch). Returns T.
uint32_t features_compute(const FeatureWeights& f, ThreadPool* pool, const float* samples,
                          uint64_t length, float* out, float* signal, float* scratch,
                          size_t scratch_stride);

}  // namespace zelvor
