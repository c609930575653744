// Matrix-product throughput of every kernel build this processor runs, at the encoder's
// shapes: int8 multiply-adds per second for matmul_q8, float multiply-adds for matmul_f32.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/kernels/backend.h"
#include "engine/kernels/choice.h"
#include "engine/kernels/drivers.h"
#include "engine/platform/thread_pool.h"

namespace zelvor {
namespace {

struct Q8Problem {
  uint32_t m, n, k;
  std::vector<int8_t> w, a;
  std::vector<float> ws, as, out;
  Q8Problem(uint32_t m_, uint32_t n_, uint32_t k_) : m(m_), n(n_), k(k_) {
    std::mt19937 g(1);
    std::uniform_int_distribution<int> byte(-127, 127);
    w.resize(size_t(n) * k);
    a.resize(size_t(m) * k);
    for (auto& x : w) x = int8_t(byte(g));
    for (auto& x : a) x = int8_t(byte(g));
    ws.assign(n, 0.01f);
    as.assign(size_t(m) * k / 32, 0.02f);
    out.resize(size_t(m) * n);
  }
  Q8Rows act() { return {a.data(), as.data(), k, 32, m}; }
  Q8Matrix matrix() const { return {w.data(), ws.data(), n, k}; }
};

void matmul_q8_one_thread(benchmark::State& state, const KernelBackend* b, uint32_t n) {
  Q8Problem p(384, n, 1024);
  for (auto _ : state) {
    b->entries.matmul_q8(p.out.data(), n, p.w.data(), p.ws.data(), nullptr, n, p.act(), false);
    benchmark::DoNotOptimize(p.out.data());
  }
  state.counters["int8_MAC/s"] = benchmark::Counter(
      double(p.m) * p.n * p.k * state.iterations(), benchmark::Counter::kIsRate);
}

void matmul_q8_pool(benchmark::State& state, uint32_t n, int threads) {
  Q8Problem p(384, n, 1024);
  std::unique_ptr<ThreadPool, void (*)(ThreadPool*)> pool(pool_create(threads), pool_destroy);
  for (auto _ : state) {
    matmul_q8_parallel(pool.get(), p.out.data(), n, p.matrix(), nullptr, p.act(), false, nullptr,
                       nullptr);
    benchmark::DoNotOptimize(p.out.data());
  }
  state.counters["int8_MAC/s"] = benchmark::Counter(
      double(p.m) * p.n * p.k * state.iterations(), benchmark::Counter::kIsRate);
  state.SetLabel(kernels_describe());
}

void matmul_f32_one_thread(benchmark::State& state, const KernelBackend* b) {
  const uint32_t m = 384, n = 1024, k = 1024;
  std::mt19937 g(2);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<float> panels(size_t(n) * k), in(size_t(m) * k), out(size_t(m) * n);
  for (auto& x : panels) x = u(g);
  for (auto& x : in) x = u(g);
  for (auto _ : state) {
    b->entries.matmul_f32(out.data(), n, panels.data(), k, n, k, in.data(), k, m, nullptr, 0,
                          false);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["f32_MAC/s"] = benchmark::Counter(double(m) * n * k * state.iterations(),
                                                    benchmark::Counter::kIsRate);
}

void register_all() {
  const BackendTable t = kernel_backends();
  for (int i = 0; i < t.count; ++i) {
    const KernelBackend* b = t.backends[i];
    if (cpu_lacks(b->features)) continue;
    const std::string name = b->name;
    for (uint32_t n : {4096u, 1024u}) {
      benchmark::RegisterBenchmark(
          ("matmul_q8/" + name + "/384x1024x" + std::to_string(n)).c_str(),
          [b, n](benchmark::State& s) { matmul_q8_one_thread(s, b, n); })
          ->Unit(benchmark::kMillisecond)
          ->MinTime(1.0);
    }
    benchmark::RegisterBenchmark(("matmul_f32/" + name + "/384x1024x1024").c_str(),
                                 [b](benchmark::State& s) { matmul_f32_one_thread(s, b); })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);
  }
  for (int threads : {1, 2}) {
    benchmark::RegisterBenchmark(
        ("matmul_q8_parallel/chosen/384x1024x4096/threads:" + std::to_string(threads)).c_str(),
        [threads](benchmark::State& s) { matmul_q8_pool(s, 4096, threads); })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0)
        ->UseRealTime();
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
