// One 30.72 s window of a full-size recognizer through features, encoder and decoder, with
// the seconds of each stage and the times-real-time figure. The model is made once from the
// parakeet-0.6b preset.
//
//   bench_asr_window [--threads=N[,N...]] [benchmark flags]
//
// Thread counts default to 1, 2 and every core this process may use (taskset narrows it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "engine/platform/cpu_topology.h"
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
  const double runs = double(state.iterations()), total = features + encoder + decoder;
  state.counters["features_s"] = features / runs;
  state.counters["encoder_s"] = encoder / runs;
  state.counters["decoder_s"] = decoder / runs;
  state.counters["encoder_share"] = encoder / total;
  state.counters["x_real_time"] = double(x.size()) / 16000 / (total / runs);
  state.counters["threads"] = threads;
  state.counters["tokens"] = double(tokens);
  state.counters["frames"] = double(t8);
  state.SetLabel(kernels_describe());
  delete r;
}

// The counts of --threads=N[,N...], taken out of argv; none when it is not given.
std::vector<int> thread_counts(int& argc, char** argv) {
  std::vector<int> counts;
  const char* flag = "--threads=";
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], flag, std::strlen(flag)) != 0) {
      argv[kept++] = argv[i];
      continue;
    }
    for (const char* p = argv[i] + std::strlen(flag); *p;) {
      char* end;
      const long n = std::strtol(p, &end, 10);
      if (end == p || n < 1) {
        std::fprintf(stderr,
                     "bench_asr_window: --threads takes counts of 1 or more, such as 1,2,8\n");
        std::exit(2);
      }
      counts.push_back(int(n));
      p = *end == ',' ? end + 1 : end;
    }
  }
  argc = kept;
  argv[argc] = nullptr;
  return counts;
}

}  // namespace
}  // namespace zelvor

int main(int argc, char** argv) {
  std::vector<int> counts = zelvor::thread_counts(argc, argv);
  if (counts.empty()) counts = {1, 2, zelvor::cpu_cores()};
  std::sort(counts.begin(), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  auto* b = benchmark::RegisterBenchmark("BM_Window", zelvor::BM_Window);
  for (int n : counts) b->Arg(n);
  b->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
