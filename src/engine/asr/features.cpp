/*
 * Turns samples into log-mel features normalised per band. features_compute cleans and
 * pre-emphasises the samples into a padded signal, mel_frames makes spectra, filterbank sums and
 * logarithms in pieces of 64 frames, and a last pass normalises each band over the whole window.
 * That pass needs all frames, so it can start only after mel_frames is done.
 */
#include "engine/asr/features.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/kernels/kernels.h"
#include "engine/model/weights.h"
#include "engine/platform/thread_pool.h"

namespace zelvor {

// Splits v into m * 2^x with m between about 0.707 and 1.414, then sums the series for 2 atanh(z),
// where z = (m - 1) / (m + 1). For v = 10, m = 1.25, x = 3 and z = 1/9, giving 2.0794 + 0.2231 =
// 2.3026. v must be above zero.
float log_fixed(float v) {
  int x = 0;
  double m = std::frexp(double(v), &x);
  if (m < 0.7071067811865476) {
    m = m + m;
    x = x - 1;
  }
  const double z = (m - 1) / (m + 1);
  const double f = z * z;
  double p = 1.0 / 23;
  for (const double c : {1.0 / 21, 1.0 / 19, 1.0 / 17, 1.0 / 15, 1.0 / 13, 1.0 / 11, 1.0 / 9,
                         1.0 / 7, 1.0 / 5, 1.0 / 3}) {
    p = p * f + c;
  }
  p = p * f + 1;
  const double a = double(x) * 0.6931471805599453;
  const double b = (z + z) * p;
  return float(a + b);
}

namespace {

// One NaN or infinity would otherwise spread through a band's mean to all its frames.
inline float clean(float v) { return std::isfinite(v) ? v : 0.0f; }

constexpr uint32_t kFramesPerPiece = 64;
constexpr uint32_t kBandsPerPiece = 8;

}  // namespace

size_t mel_frames_scratch(const FeatureWeights& f) {
  return size_t(kFramesPerPiece) * (f.n_fft / 2 + 1) + f.n_fft;
}

void mel_frames(const FeatureWeights& f, ThreadPool* pool, const float* signal, uint32_t frames,
                float* out, float* scratch, size_t scratch_stride) {
  const uint32_t hop = f.hop_length, M = f.n_mels, bins = f.n_fft / 2 + 1;
  const float guard = f.log_guard;
  const int pieces = int((frames + kFramesPerPiece - 1) / kFramesPerPiece);
  pool_run_each(pool, pieces, [&](int piece, int thread) {
    float* spectra = scratch + size_t(thread) * scratch_stride;
    // The FFT's scratch lies behind the room for 64 spectra, matching mel_frames_scratch.
    float* fft = spectra + size_t(kFramesPerPiece) * bins;
    const uint32_t first = uint32_t(piece) * kFramesPerPiece;
    const uint32_t count = std::min(kFramesPerPiece, frames - first);
    const float* starts[kFramesPerPiece];
    for (uint32_t i = 0; i < count; ++i) starts[i] = signal + size_t(first + i) * hop;
    power_spectrum(spectra, bins, starts, count, f.plan, fft);
    float* rows = out + size_t(first) * M;
    filterbank(rows, spectra, count, bins, M, f.mel_fb, f.band_offset.data(), f.band_first.data(),
               f.band_count.data());
    for (size_t i = 0; i < size_t(count) * M; ++i) rows[i] = log_fixed(rows[i] + guard);
  });
}

uint32_t features_compute(const FeatureWeights& f, ThreadPool* pool, const float* x,
                          uint64_t length, float* out, float* signal, float* scratch,
                          size_t scratch_stride) {
  const uint32_t hop = f.hop_length, n = f.n_fft, M = f.n_mels;
  const uint32_t T = uint32_t(length / hop);
  // Fewer samples than one hop give no frame and leave the buffers untouched.
  if (T == 0) return 0;
  const size_t total = size_t(hop) * T + n;
  std::memset(signal, 0, total * sizeof(float));
  // Samples past the last full hop still reach the final frames: with hop 160, n 512 and 1000
  // samples, T is 6 and all 1000 are used.
  const size_t used = std::min<uint64_t>(length, uint64_t(hop) * T + n / 2);
  // The n / 2 zeros in front centre frame i on sample hop * i.
  float* y = signal + n / 2;
  const float pre = f.preemph;
  y[0] = clean(x[0]);
  for (size_t i = 1; i < used; ++i) {
    const float prod = pre * clean(x[i - 1]);
    y[i] = clean(x[i]) - prod;
  }
  mel_frames(f, pool, signal, T, out, scratch, scratch_stride);
  const float eps = f.norm_eps;
  // Pieces take separate bands, so no two write the same value.
  pool_run_each(pool, int((M + kBandsPerPiece - 1) / kBandsPerPiece), [&](int piece, int) {
    const uint32_t b0 = uint32_t(piece) * kBandsPerPiece, b1 = std::min(M, b0 + kBandsPerPiece);
    for (uint32_t b = b0; b < b1; ++b) {
      double sum = 0;
      for (uint32_t t = 0; t < T; ++t) sum += double(out[size_t(t) * M + b]);
      const double mean = sum / T;
      float sd = 0;
      // The divisor T - 1 needs two frames; a single frame keeps sd = 0 and comes out as zeros,
      // given a nonzero eps.
      if (T >= 2) {
        double sq = 0;
        for (uint32_t t = 0; t < T; ++t) {
          const double d = double(out[size_t(t) * M + b]) - mean;
          sq += d * d;
        }
        sd = float(std::sqrt(sq / (T - 1)));
      }
      const float den = sd + eps;
      const float mu = float(mean);
      for (uint32_t t = 0; t < T; ++t) {
        float& v = out[size_t(t) * M + b];
        v = (v - mu) / den;
      }
    }
  });
  return T;
}

}  // namespace zelvor
