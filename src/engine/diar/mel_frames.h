#pragma once
// Unnormalised log-mel frames, the diarizer's features: the recognizer's window, power spectrum,
// mel bands and log, without its per-window normalisation.

#include <cstddef>
#include <cstdint>

namespace zelvor {

struct FeatureWeights;
struct ThreadPool;

// Floats of scratch one thread needs.
size_t mel_frames_scratch(const FeatureWeights& f);

// Frame i of `frames` covers signal[hop * i .. hop * i + n_fft - 1] (already pre-emphasised);
// writes frames x n_mels values to out. Pieces of 64 frames per pool job piece.
void mel_frames(const FeatureWeights& f, ThreadPool* pool, const float* signal, uint32_t frames,
                float* out, float* scratch, size_t scratch_stride);

}  // namespace zelvor
