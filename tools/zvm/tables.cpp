// Exact tables of the feature front end and the voice-activity detector.
#include <cmath>
#include <numbers>

#include "zvm/presets.h"

namespace zelvor::zvm {

std::vector<float> hann_periodic(uint32_t n) {
  std::vector<float> w(n);
  for (uint32_t i = 0; i < n; ++i) w[i] = float(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / n));
  return w;
}

std::vector<float> twiddles_cos(uint32_t n) {
  std::vector<float> t(n / 2);
  for (uint32_t i = 0; i < n / 2; ++i) t[i] = float(std::cos(2.0 * std::numbers::pi * i / n));
  return t;
}

std::vector<float> twiddles_sin(uint32_t n) {
  std::vector<float> t(n / 2);
  for (uint32_t i = 0; i < n / 2; ++i) t[i] = float(std::sin(2.0 * std::numbers::pi * i / n));
  return t;
}

namespace {

// The Slaney mel scale: linear to 1 kHz, logarithmic above. Its low bands are wide enough that
// 128 bands over a 512-point FFT each catch at least one bin.
constexpr double kLinearHzPerMel = 200.0 / 3.0;
constexpr double kBreakHz = 1000.0, kBreakMel = kBreakHz / kLinearHzPerMel;
const double kLogStep = std::log(6.4) / 27.0;

double hz_to_mel(double hz) {
  return hz < kBreakHz ? hz / kLinearHzPerMel : kBreakMel + std::log(hz / kBreakHz) / kLogStep;
}
double mel_to_hz(double mel) {
  return mel < kBreakMel ? mel * kLinearHzPerMel : kBreakHz * std::exp((mel - kBreakMel) * kLogStep);
}

}  // namespace

std::vector<float> mel_filterbank(uint32_t n_mels, uint32_t n_fft, uint32_t sample_rate) {
  const uint32_t bins = n_fft / 2 + 1;
  std::vector<double> edges(n_mels + 2);
  double top = hz_to_mel(sample_rate / 2.0);
  for (uint32_t i = 0; i < n_mels + 2; ++i) edges[i] = mel_to_hz(top * i / (n_mels + 1));
  std::vector<float> fb(size_t(n_mels) * bins, 0.0f);
  for (uint32_t m = 0; m < n_mels; ++m) {
    double lo = edges[m], mid = edges[m + 1], hi = edges[m + 2];
    double norm = 2.0 / (hi - lo);  // equal area per band
    for (uint32_t k = 0; k < bins; ++k) {
      double hz = double(k) * sample_rate / n_fft;
      double up = (hz - lo) / (mid - lo), down = (hi - hz) / (hi - mid);
      double w = std::fmax(0.0, std::fmin(up, down));
      fb[size_t(m) * bins + k] = float(w * norm);
    }
  }
  return fb;
}

}  // namespace zelvor::zvm
