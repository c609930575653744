#pragma once
// Random operands of one int8 product: m activation rows of k columns (blocks of 32) against
// n weight rows, with float activations to quantize as a layer would. The int8 operands start
// on 64-byte boundaries, as a model's tensors and the encoder's work area do: from malloc they
// sat 16 bytes past one, so vector loads straddled cache lines as in a transcription they never
// do.
#include <cstddef>
#include <cstdint>
#include <new>
#include <random>
#include <vector>

#include "engine/kernels/kernels.h"

namespace zelvor::bench {

template <class T>
struct Aligned64 {
  using value_type = T;
  Aligned64() = default;
  template <class U>
  Aligned64(const Aligned64<U>&) {}
  T* allocate(size_t n) {
    return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(64)));
  }
  void deallocate(T* p, size_t) { ::operator delete(p, std::align_val_t(64)); }
  template <class U>
  bool operator==(const Aligned64<U>&) const { return true; }
};

struct Q8Problem {
  uint32_t m, n, k;
  std::vector<int8_t, Aligned64<int8_t>> w, a;
  std::vector<float> ws, as, out, x;
  Q8Problem(uint32_t m_, uint32_t k_, uint32_t n_) : m(m_), n(n_), k(k_) {
    std::mt19937 g(1);
    std::uniform_int_distribution<int> byte(-127, 127);
    std::normal_distribution<float> normal;
    w.resize(size_t(n) * k);
    a.resize(size_t(m) * k);
    for (auto& v : w) v = int8_t(byte(g));
    for (auto& v : a) v = int8_t(byte(g));
    ws.assign(n, 0.01f);
    as.assign(size_t(m) * k / 32, 0.02f);
    out.resize(size_t(m) * n);
    x.resize(size_t(m) * k);
    for (auto& v : x) v = normal(g);
  }
  Q8Rows act() { return {a.data(), as.data(), k, 32, m}; }
  Q8Matrix matrix() const { return {w.data(), ws.data(), n, k}; }
  double macs() const { return double(m) * n * k; }
};

}  // namespace zelvor::bench
