// One 30.72 s window of a full-size recognizer through features, encoder and decoder, with
// the share of each stage. The model is made once from the parakeet-0.6b preset.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/asr/decoder.h"
#include "engine/asr/encoder.h"
#include "engine/asr/features.h"
#include "engine/asr/recognizer_state.h"
#include "engine/kernels/kernels.h"
#include "engine/model/model.h"
#include "engine/platform/clock.h"
#include "preset_model.h"
#include "zelvor/model.h"
#include "zvm/presets.h"

namespace zelvor {
namespace {

Model* shared_model() {
  static Model* model = open_made_model(
      zvm::make_recognizer(*zvm::recognizer_preset("parakeet-0.6b"), 1, "parakeet-0.6b"),
      "zelvor-bench-parakeet.zvm");
  return model;
}

// Speech-like sound: harmonic bursts with short pauses.
std::vector<float> window_audio(size_t n) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<float> x(n);
  double f0 = 140;
  for (size_t i = 0; i < n; ++i) {
    if (i % 8000 == 0) f0 = 100 + 150 * u(rng);
    const double t = double(i) / 16000;
    const double gate = (i / 4000) % 4 == 3 ? 0.02 : 1.0;
    double v = 0;
    for (int h = 1; h <= 6; ++h) v += std::sin(2 * M_PI * f0 * h * t) / h;
    x[i] = float(0.1 * gate * v + 0.003 * (u(rng) - 0.5));
  }
  return x;
}

void BM_Window(benchmark::State& state) {
  Model* model = shared_model();
  if (!model) {
    state.SkipWithError("could not make the model");
    return;
  }
  const int threads = int(state.range(0));
  Recognizer* r = recognizer_make(model, threads);
  const std::vector<float> x = window_audio(491520);
  const uint32_t T = uint32_t(x.size() / r->features->hop_length);
  area_reserve(r->area, *r->features, *r->weights, T, threads);
  double features = 0, encoder = 0, decoder = 0;
  int64_t tokens = 0;
  uint32_t t8 = 0;
  // One untimed window first: it faults the mapped weights in and settles the calibration,
  // which a long transcription pays once, not per window.
  features_compute(*r->features, r->pool, x.data(), x.size(), r->area.features, r->area.signal,
                   r->area.spectra, r->area.spectra_stride);
  encoder_project(*r, encoder_run(*r, T), r->area.enc[0]);
  for (auto _ : state) {
    const double t0 = now_seconds();
    features_compute(*r->features, r->pool, x.data(), x.size(), r->area.features, r->area.signal,
                     r->area.spectra, r->area.spectra_stride);
    const double t1 = now_seconds();
    t8 = encoder_run(*r, T);
    encoder_project(*r, t8, r->area.enc[0]);
    const double t2 = now_seconds();
    tokens = decoder_run(r->decoder, *r->weights, r->pool, r->threads, t8, r->area.enc[0], true);
    const double t3 = now_seconds();
    features += t1 - t0;
    encoder += t2 - t1;
    decoder += t3 - t2;
  }
  const double total = features + encoder + decoder;
  state.counters["features_share"] = features / total;
  state.counters["encoder_share"] = encoder / total;
  state.counters["decoder_share"] = decoder / total;
  state.counters["tokens"] = double(tokens);
  state.counters["frames"] = double(t8);
  state.SetLabel(kernels_describe());
  delete r;
}

BENCHMARK(BM_Window)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace zelvor

BENCHMARK_MAIN();
