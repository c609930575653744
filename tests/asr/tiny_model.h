/*
 * Gives the tests a model and audio to feed it. tiny_model builds a recognizer from a shape and a
 * seed, and open_model passes it through a file so that model_open loads it; the returned pointer
 * closes the model when it goes out of scope. speechlike makes the matching input samples.
 */
#pragma once
// Small random recognizers for tests, written once per shape and opened from a temp file.

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "zelvor/model.h"
#include "zvm/presets.h"

namespace zelvor::test {

struct ModelCloser {
  void operator()(Model* m) const { model_close(m); }
};
using ModelPtr = std::unique_ptr<Model, ModelCloser>;

// Null when the file can't be written, so a caller checks the pointer before use; the texts in
// error and msg are dropped.
inline ModelPtr open_model(const zvm::Writer& w) {
  TempDir dir;
  const std::string path = (dir / "m.zvm").string();
  std::string error;
  if (!w.write(path, &error)) return nullptr;
  char msg[512];
  return ModelPtr(model_open(path.c_str(), msg, sizeof msg));
}

inline zvm::RecognizerShape tiny_shape() { return *zvm::recognizer_preset("tiny"); }

inline ModelPtr tiny_model(uint64_t seed = 1) {
  return open_model(zvm::make_recognizer(tiny_shape(), seed, "tiny"));
}

// Speech-like audio: bursts of harmonics with pauses, deterministic from a seed.
inline std::vector<float> speechlike(double seconds, uint32_t seed, int rate = 16000) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<float> x(size_t(seconds * rate), 0.0f);
  size_t i = 0;
  while (i < x.size()) {
    const size_t burst = size_t((0.3 + 2.5 * u(rng)) * rate);
    const double f0 = 100 + 150 * u(rng);
    for (size_t k = 0; k < burst && i < x.size(); ++k, ++i) {
      const double t = double(k) / rate;
      double v = 0;
      for (int h = 1; h <= 6; ++h) v += std::sin(2 * M_PI * f0 * h * t) / h;
      // The half sine lifts the level from 0 to its peak at k = burst / 2 and back, so a burst
      // starts and ends softly.
      x[i] = float(0.1 * v * std::sin(M_PI * double(k) / double(burst)) + 0.002 * (u(rng) - 0.5));
    }
    const size_t pause = size_t((0.05 + 0.8 * u(rng)) * rate);
    for (size_t k = 0; k < pause && i < x.size(); ++k, ++i) x[i] = float(0.001 * (u(rng) - 0.5));
  }
  return x;
}

}  // namespace zelvor::test
