#pragma once
// Normalised log-mel features of one window: T = floor(L / hop) frames of n_mels values.

#include <cstddef>
#include <cstdint>

namespace zelvor {

struct FeatureWeights;
struct ThreadPool;

// The natural logarithm by the engine's fixed double-precision series, rounded to float.
float log_fixed(float v);

// Floats of scratch one thread needs: 64 spectra and the FFT's scratch.
size_t mel_frames_scratch(const FeatureWeights& f);

// Unnormalised log-mel frames (the diarizer's features). Frame i of `frames` covers
// signal[hop * i .. hop * i + n_fft - 1], already pre-emphasised; writes frames x n_mels values
// to out, 64 frames per pool piece.
void mel_frames(const FeatureWeights& f, ThreadPool* pool, const float* signal, uint32_t frames,
                float* out, float* scratch, size_t scratch_stride);

// Fills `out` (T x n_mels) from L samples: pre-emphasis, mel_frames and per-band normalisation.
// `signal` holds hop x T + N floats and `scratch` per thread `scratch_stride` floats, at least
// mel_frames_scratch. Returns T.
uint32_t features_compute(const FeatureWeights& f, ThreadPool* pool, const float* samples,
                          uint64_t length, float* out, float* signal, float* scratch,
                          size_t scratch_stride);

}  // namespace zelvor
