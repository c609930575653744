// The subsampling's strided 3x3 convolutions (conv2d_s2) of every kernel build this processor
// runs, on the rows of one of its pieces (eight output frames) at the 0.6B encoder's sizes
// (128 mels, 256 channels): the first, from the features' one channel, and the two depthwise
// ones; and the conformer module's depthwise convolution over time (dwconv_silu) on one piece
// of 64 of the 1024 channels, 384 frames, 9 taps. Float multiply-adds per cycle on one thread.
// Pin it: taskset -c 13 bench_kernels_conv.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "engine/kernels/backend.h"
#include "engine/kernels/choice.h"
#include "cpu_clock.h"

namespace zelvor {
namespace {

struct ConvShape {
  const char* what;
  uint32_t in_rows, in_cols, channels;
  bool depthwise;
};

const ConvShape kConvShapes[] = {
    {"conv0/70x128x1to256", 70, 128, 256, false},
    {"dw1/35x64x256", 35, 64, 256, true},
    {"dw2/17x32x256", 17, 32, 256, true},
};

void conv_one_thread(benchmark::State& state, const KernelBackend* b, const ConvShape& s) {
  const uint32_t out_rows = (s.in_rows + 1) / 2, out_cols = (s.in_cols + 1) / 2;
  std::mt19937 g(4);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<float> in(size_t(s.in_rows) * s.in_cols * (s.depthwise ? s.channels : 1));
  std::vector<float> w(size_t(s.channels) * 9), bias(s.channels);
  std::vector<float> out(size_t(out_rows) * out_cols * s.channels);
  for (auto& x : in) x = u(g);
  for (auto& x : w) x = u(g);
  for (auto& x : bias) x = u(g);
  const double macs = 9.0 * out_rows * out_cols * s.channels;
  const double hz0 = bench::clock_hz();
  const double t0 = bench::thread_seconds();
  for (auto _ : state) {
    b->entries.conv2d_s2(out.data(), in.data(), 0, s.in_rows, s.in_cols, s.channels,
                         s.depthwise, w.data(), bias.data(), !s.depthwise, 0, out_rows);
    benchmark::DoNotOptimize(out.data());
  }
  const double seconds = bench::thread_seconds() - t0;
  const double hz = (hz0 + bench::clock_hz()) / 2;
  if (hz > 0 && seconds > 0) {
    state.counters["MAC_per_cycle"] = macs * double(state.iterations()) / (seconds * hz);
  }
  state.counters["f32_MAC/s"] =
      benchmark::Counter(macs * double(state.iterations()), benchmark::Counter::kIsRate);
}

void dwconv_one_thread(benchmark::State& state, const KernelBackend* b) {
  const uint32_t t = 384, d = 1024, h = 64, l = 9;
  std::mt19937 g(6);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<float> in(size_t(t) * d), out(size_t(t) * d), w(size_t(h) * l), bias(h);
  for (auto& x : in) x = u(g);
  for (auto& x : w) x = u(g);
  for (auto& x : bias) x = u(g);
  const double macs = double(t) * h * l;
  const double hz0 = bench::clock_hz();
  const double t0 = bench::thread_seconds();
  for (auto _ : state) {
    b->entries.dwconv_silu(out.data(), d, in.data(), d, t, h, w.data(), bias.data(), l);
    benchmark::DoNotOptimize(out.data());
  }
  const double seconds = bench::thread_seconds() - t0;
  const double hz = (hz0 + bench::clock_hz()) / 2;
  if (hz > 0 && seconds > 0) {
    state.counters["MAC_per_cycle"] = macs * double(state.iterations()) / (seconds * hz);
  }
}

void register_all() {
  const BackendTable t = kernel_backends();
  for (int i = 0; i < t.count; ++i) {
    const KernelBackend* b = t.backends[i];
    if (cpu_lacks(b->features)) continue;
    for (const ConvShape& s : kConvShapes) {
      benchmark::RegisterBenchmark(("conv2d_s2/" + std::string(b->name) + "/" + s.what).c_str(),
                                   [b, &s](benchmark::State& st) { conv_one_thread(st, b, s); })
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.3);
    }
    benchmark::RegisterBenchmark(("dwconv_silu/" + std::string(b->name) + "/384x64of1024x9").c_str(),
                                 [b](benchmark::State& st) { dwconv_one_thread(st, b); })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.3);
  }
}

}  // namespace
}  // namespace zelvor

int main(int argc, char** argv) {
  zelvor::register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
