// Matrix-product throughput of every kernel build this processor runs, at the shapes of the
// 0.6B encoder on a 30.72 s window (384 frames, 767 positional rows; the subsampling's
// pointwise products): int8 multiply-adds per second and per cycle of matmul_q8 on one
// thread, and of a whole layer's product (quantize_q8 of the float activations, then
// matmul_q8), float multiply-adds of matmul_f32, and matmul_q8_parallel of the chosen build on
// 1 and 2 threads. Pin it: taskset -c 13,14 bench_kernels_matmul.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/kernels/backend.h"
#include "engine/kernels/choice.h"
#include "engine/kernels/drivers.h"
#include "engine/platform/thread_pool.h"
#include "cpu_clock.h"
#include "q8_problem.h"

namespace zelvor {
namespace {

using bench::Q8Problem;

// Fields are in the order in which Q8Problem's constructor takes them, which differs from the
// order of that struct's own members. One product costs m * k * n multiply-adds: ff_up is 384 *
// 1024 * 4096, about 1.61e9.
struct Shape {
  uint32_t m, k, n;  // rows x inner x outputs
  const char* what;
};

// Every k here is a multiple of 32, because Q8Problem keeps one activation scale per block of 32
// columns; another width would leave the last block without one.
const Shape kShapes[] = {
    {384, 1024, 4096, "ff_up"},  {384, 4096, 1024, "ff_down"}, {384, 1024, 1024, "attention"},
    {767, 1024, 1024, "pos"},    {384, 1024, 2048, "conv_pw1"}, {544, 256, 256, "sub_pw"},
};

// Multiply-adds per cycle from the thread's processor time and the clock measured around it.
template <class Work>
void per_cycle(benchmark::State& state, double macs_per_call, Work work) {
  // The clock is read on both sides of the loop and averaged, because it can drift with the
  // machine's load while the work runs.
  const double hz0 = bench::clock_hz();
  // This counts the calling thread's processor time only, so the work must not hand anything to
  // other threads.
  const double t0 = bench::thread_seconds();
  for (auto _ : state) work();
  const double seconds = bench::thread_seconds() - t0;
  const double hz = (hz0 + bench::clock_hz()) / 2;
  const double macs = macs_per_call * double(state.iterations());
  // Off x86-64 the measured clock is 0, and the figure is left out rather than divided by zero. As
  // an example, 1.6e9 multiply-adds in 0.1 s at 4 GHz come to 4 per cycle.
  if (hz > 0) state.counters["MAC_per_cycle"] = macs / seconds / hz;
  state.counters["GHz"] = hz * 1e-9;
}

// Multiplies activations that are already int8, filled in once by Q8Problem, so the figure holds
// the product alone.
void matmul_q8_one_thread(benchmark::State& state, const KernelBackend* b, const Shape& s) {
  Q8Problem p(s.m, s.k, s.n);
  per_cycle(state, p.macs(), [&] {
    b->entries.matmul_q8(p.out.data(), p.n, p.w.data(), p.ws.data(), nullptr, p.n, p.act(),
                         false);
    benchmark::DoNotOptimize(p.out.data());
  });
  state.counters["int8_MAC/s"] =
      benchmark::Counter(p.macs() * double(state.iterations()), benchmark::Counter::kIsRate);
}

// A layer's product as the encoder runs it: float activations quantized, then multiplied.
void linear_q8_one_thread(benchmark::State& state, const KernelBackend* b, const Shape& s) {
  Q8Problem p(s.m, s.k, s.n);
  per_cycle(state, p.macs(), [&] {
    // Refills the int8 activations and their scales from the floats in p.x on every pass, before
    // the product reads them; the order matters.
    b->entries.quantize_q8(p.act(), p.x.data(), p.k);
    b->entries.matmul_q8(p.out.data(), p.n, p.w.data(), p.ws.data(), nullptr, p.n, p.act(),
                         false);
    benchmark::DoNotOptimize(p.out.data());
  });
  // Only the product's multiply-adds are counted, while the time includes quantizing. The gap to
  // matmul_q8 at the same shape is therefore the cost of quantizing.
  state.counters["int8_MAC/s"] =
      benchmark::Counter(p.macs() * double(state.iterations()), benchmark::Counter::kIsRate);
}

void matmul_q8_pool(benchmark::State& state, const Shape& s, int threads) {
  Q8Problem p(s.m, s.k, s.n);
  // The pool is made before the timed loop, so starting threads is not measured, and the deleter
  // destroys it when the function returns.
  std::unique_ptr<ThreadPool, void (*)(ThreadPool*)> pool(pool_create(threads), pool_destroy);
  for (auto _ : state) {
    matmul_q8_parallel(pool.get(), p.out.data(), p.n, p.matrix(), nullptr, p.act(), false,
                       nullptr, nullptr);
    benchmark::DoNotOptimize(p.out.data());
  }
  state.counters["int8_MAC/s"] =
      benchmark::Counter(p.macs() * double(state.iterations()), benchmark::Counter::kIsRate);
  state.SetLabel(kernels_describe());
}

// The float shapes: a whole product, and one attention head's 16 query rows against a 30.72 s
// window's 384 keys (scores) and their values (context).
struct F32Shape {
  const char* what;
  uint32_t m, k, n;
};
const F32Shape kF32Shapes[] = {
    {"", 384, 1024, 1024}, {"scores/", 16, 128, 384}, {"context/", 16, 384, 128}};

void matmul_f32_one_thread(benchmark::State& state, const KernelBackend* b, const F32Shape& s) {
  const uint32_t m = s.m, n = s.n, k = s.k;
  std::mt19937 g(2);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<float> panels(size_t(n) * k), in(size_t(m) * k), out(size_t(m) * n);
  for (auto& x : panels) x = u(g);
  for (auto& x : in) x = u(g);
  per_cycle(state, double(m) * n * k, [&] {
    b->entries.matmul_f32(out.data(), n, panels.data(), k, n, k, in.data(), k, m, nullptr, 0,
                          false);
    benchmark::DoNotOptimize(out.data());
  });
  state.counters["f32_MAC/s"] = benchmark::Counter(double(m) * n * k * state.iterations(),
                                                    benchmark::Counter::kIsRate);
}

// Gives names such as ff_up/384x1024x4096, which a benchmark filter can select by layer or by
// size.
std::string shape_name(const Shape& s) {
  return std::string(s.what) + "/" + std::to_string(s.m) + "x" + std::to_string(s.k) + "x" +
         std::to_string(s.n);
}

void register_all() {
  const BackendTable t = kernel_backends();
  for (int i = 0; i < t.count; ++i) {
    const KernelBackend* b = t.backends[i];
    if (cpu_lacks(b->features) || b == &kRefBackend) continue;
    const std::string name = b->name;
    for (const Shape& s : kShapes) {
      benchmark::RegisterBenchmark(
          ("matmul_q8/" + name + "/" + shape_name(s)).c_str(),
          [b, &s](benchmark::State& st) { matmul_q8_one_thread(st, b, s); })
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.5);
      benchmark::RegisterBenchmark(
          ("linear_q8/" + name + "/" + shape_name(s)).c_str(),
          [b, &s](benchmark::State& st) { linear_q8_one_thread(st, b, s); })
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.5);
    }
    for (const F32Shape& f : kF32Shapes) {
      benchmark::RegisterBenchmark(
          ("matmul_f32/" + name + "/" + f.what + std::to_string(f.m) + "x" + std::to_string(f.k) +
           "x" + std::to_string(f.n)).c_str(),
          [b, &f](benchmark::State& st) { matmul_f32_one_thread(st, b, f); })
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.5);
    }
  }
  for (int threads : {1, 2}) {
    for (const Shape& s : kShapes) {
      benchmark::RegisterBenchmark(("matmul_q8_parallel/chosen/" + shape_name(s) + "/threads:" +
                                    std::to_string(threads)).c_str(),
                                   [&s, threads](benchmark::State& st) {
                                     matmul_q8_pool(st, s, threads);
                                   })
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.5)
          ->UseRealTime();
    }
  }
}

}  // namespace
}  // namespace zelvor

int main(int argc, char** argv) {
  // Registration has to come before RunSpecifiedBenchmarks, which runs what is registered by then.
  zelvor::register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
