/*
 * Computes log-mel rows for overlapping frames in parallel pieces. Each piece gathers pointers to
 * its frame starts, takes their power spectra into the running thread's own slice of scratch, then
 * applies the filterbank straight into its own rows of the output and takes the log in place.
 */
#include "engine/diar/mel_frames.h"

#include <algorithm>

#include "engine/asr/features.h"
#include "engine/kernels/kernels.h"
#include "engine/model/weights.h"
#include "engine/platform/thread_pool.h"

namespace zelvor {

namespace {
constexpr uint32_t kFramesPerPiece = 64;
}

size_t mel_frames_scratch(const FeatureWeights& f) {
  // 64 spectrum rows of n_fft / 2 + 1 bins, then 2 * n_fft floats of FFT workspace; mel_frames
  // splits each slice at the same point.
  return size_t(kFramesPerPiece) * (f.n_fft / 2 + 1) + 2 * size_t(f.n_fft);
}

void mel_frames(const FeatureWeights& f, ThreadPool* pool, const float* signal, uint32_t frames,
                float* out, float* scratch, size_t scratch_stride) {
  const uint32_t hop = f.hop_length, M = f.n_mels, bins = f.n_fft / 2 + 1;
  const float guard = f.log_guard;
  const int pieces = int((frames + kFramesPerPiece - 1) / kFramesPerPiece);
  pool_run_each(pool, pieces, [&](int piece, int thread) {
    float* spectra = scratch + size_t(thread) * scratch_stride;
    float* fft = spectra + size_t(kFramesPerPiece) * bins;
    const uint32_t first = uint32_t(piece) * kFramesPerPiece;
    // The last piece may be short: 100 frames give 2 pieces, of 64 and 36.
    const uint32_t count = std::min(kFramesPerPiece, frames - first);
    const float* starts[kFramesPerPiece];
    for (uint32_t i = 0; i < count; ++i) starts[i] = signal + size_t(first + i) * hop;
    power_spectrum(spectra, bins, starts, count, f.plan, fft);
    float* rows = out + size_t(first) * M;
    filterbank(rows, spectra, count, bins, M, f.mel_fb, f.band_offset.data(),
               f.band_first.data(), f.band_count.data());
    for (size_t i = 0; i < size_t(count) * M; ++i) rows[i] = log_fixed(rows[i] + guard);
  });
}

}  // namespace zelvor
