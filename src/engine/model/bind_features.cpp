/*
 * Fills the FeatureWeights through a BindContext, in two steps. read_feature_params must run
 * first, because its sizes shape the tensors bind_features asks for. Between the two, the caller
 * has to make sure that n_fft is a power of two, which bit_reversal depends on. The resulting FFT
 * plan borrows the window and order vectors, so neither may be resized afterwards.
 */
#include "engine/model/bind_features.h"

#include <cmath>
#include <numbers>

namespace zelvor {

void read_feature_params(BindContext& b, FeatureWeights& f) {
  f.sample_rate = b.whole("sample_rate", 16000, 16000);
  f.n_fft = b.whole("n_fft", 64, 4096);
  f.win_length = b.whole("win_length", 1, f.n_fft);
  f.hop_length = b.whole("hop_length", 1, 4096);
  f.n_mels = b.whole("n_mels", 8, 1024);
  f.preemph = b.real("preemph", 0.0f, 1.0f);
  f.log_guard = b.real("log_guard", 1e-30f, 1.0f);
}

std::vector<uint16_t> bit_reversal(uint32_t half) {
  uint32_t bits = 0;
  while ((1u << bits) < half) ++bits;
  std::vector<uint16_t> order(half);
  // With half = 8, bits is 3 and entry 3 (011) becomes 6 (110).
  for (uint32_t j = 0; j < half; ++j) {
    uint32_t r = 0;
    for (uint32_t k = 0; k < bits; ++k) r |= ((j >> k) & 1u) << (bits - 1 - k);
    order[j] = uint16_t(r);
  }
  return order;
}

int check_twiddles(BindContext& b, const float* cos, const float* sin, uint32_t n, const char* what) {
  // After an earlier failure the tables may not be bound, so they are not read.
  if (!b.ok()) return -1;
  for (uint32_t i = 0; i < n / 2; ++i) {
    double angle = 2.0 * std::numbers::pi * double(i) / double(n);
    if (std::fabs(double(cos[i]) - std::cos(angle)) > 1e-6 ||
        std::fabs(double(sin[i]) - std::sin(angle)) > 1e-6)
      return b.fail("%s: FFT twiddle %u is wrong", what, i);
  }
  return 0;
}

int bind_features(BindContext& b, FeatureWeights& f) {
  const uint32_t n = f.n_fft, half = n / 2, bins = half + 1;
  f.mel_fb = b.f32("mel.fb", f.n_mels, bins);
  f.mel_window = b.f32("mel.window", f.win_length, 1);
  f.fft_cos = b.f32("mel.fft.cos", half, 1);
  f.fft_sin = b.f32("mel.fft.sin", half, 1);
  if (check_twiddles(b, f.fft_cos, f.fft_sin, n, "the features")) return -1;

  f.window.assign(n, 0.0f);
  // win_length is at most n_fft, so this cannot wrap; 400 in 512 starts at 56.
  uint32_t at = (n - f.win_length) / 2;
  for (uint32_t i = 0; i < f.win_length; ++i) f.window[at + i] = f.mel_window[i];
  f.order = bit_reversal(half);
  f.plan.n = n;
  f.plan.window = f.window.data();
  f.plan.cos = f.fft_cos;
  f.plan.sin = f.fft_sin;
  f.plan.order = f.order.data();

  f.band_first.assign(f.n_mels, bins);
  f.band_count.assign(f.n_mels, 0);
  f.band_offset.assign(f.n_mels, 0);
  for (uint32_t m = 0; m < f.n_mels; ++m) {
    const float* row = f.mel_fb + uint64_t(m) * bins;
    uint32_t first = bins, last = 0;
    for (uint32_t k = 0; k < bins; ++k)
      if (row[k] != 0.0f) {
        if (first == bins) first = k;
        last = k;
      }
    // A row of zeros keeps count 0. Nonzeros at 3 and 6 give first 3 and count 4, zeros between
    // included.
    if (first == bins) continue;
    f.band_first[m] = first;
    f.band_count[m] = last - first + 1;
    f.band_offset[m] = uint64_t(m) * bins + first;
  }
  return 0;
}

}  // namespace zelvor
