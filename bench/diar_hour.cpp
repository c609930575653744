// The diarizer's cost per hour of audio on the full-size sortformer preset: a few minutes of
// speech-like audio streamed in 10 s pushes, scaled to an hour, with the process's peak memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "preset_model.h"
#include "zelvor/diarizer.h"
#include "zelvor/model.h"
#include "zvm/presets.h"

namespace zelvor {
namespace {

constexpr double kSeconds = 180;

// The static is set on the first call, so the runs for both arguments share one model. A failed
// attempt is remembered as null too and is not repeated.
Model* shared_model() {
  static Model* model =
      open_made_model(zvm::make_diarizer(*zvm::diarizer_preset("sortformer"), 1, "sortformer"),
                      "zelvor-bench-sortformer.zvm");
  return model;
}

std::vector<float> audio(double seconds) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<float> x(size_t(seconds * 16000));
  double f0 = 120;
  for (size_t i = 0; i < x.size(); ++i) {
    // A new pitch between 100 and 250 Hz every 16,000 samples, that is each second. The fixed seed
    // gives every run the same sound.
    if (i % 16000 == 0) f0 = 100 + 150 * u(rng);
    const double t = double(i) / 16000;
    x[i] = float(0.1 * std::sin(2 * M_PI * f0 * t) + 0.01 * (u(rng) - 0.5));
  }
  return x;
}

// Receives the diarizer's output and adds its frame count to the int64_t behind the first
// argument, so that argument must point to one, as &frames does below.
int count_frames(void* argument, int64_t, int64_t count, const float*) {
  *static_cast<int64_t*>(argument) += count;
  return 0;
}

void BM_DiarizerHour(benchmark::State& state) {
  Model* model = shared_model();
  if (!model) {
    state.SkipWithError("cannot make the sortformer model");
    return;
  }
  Diarizer* d = diarizer_create(model, int32_t(state.range(0)));
  const std::vector<float> x = audio(kSeconds);
  int64_t frames = 0;
  for (auto _ : state) {
    // Ten seconds at 16 kHz are 160,000 samples, so 180 s go in as 18 pushes. The minimum keeps a
    // shorter last piece inside the buffer if kSeconds stops being a multiple of ten.
    for (size_t at = 0; at < x.size(); at += 160000)
      diarizer_push(d, x.data() + at, std::min<size_t>(160000, x.size() - at), count_frames,
                    &frames);
    diarizer_finish(d, count_frames, &frames);
  }
  diarizer_free(d);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["audio_s"] = kSeconds;
  // The rate divides hours of audio by elapsed seconds and the inversion turns that into seconds
  // per hour: 180 s are 0.05 h, so a run of 9 s reports 180.
  state.counters["per_hour_s"] =
      benchmark::Counter(kSeconds / 3600.0 * double(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["x_realtime"] =
      benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
  // Linux gives ru_maxrss in KiB. It is the peak of the whole process so far, so it includes
  // making the model and any earlier run.
  state.counters["peak_MiB"] = double(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_DiarizerHour)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace zelvor

BENCHMARK_MAIN();
