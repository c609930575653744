/*
 * Gives the kernel tests reproducible inputs, the memory layouts the kernels take and a slow
 * reference for the q8 product. Weights and Activations draw from a generator passed by reference,
 * so their contents depend on the seed and on the order in which they are built. Activations::rows
 * and FftTables::plan point into vectors of their own object: keep that object alive during the
 * call, and don't use a copy after the source is gone.
 */
#pragma once
// Shared helpers of the kernel tests: random data, tiled weights, FFT tables, backends.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "engine/kernels/backend.h"
#include "engine/kernels/choice.h"
#include "engine/kernels/kernels.h"
#include "engine/kernels/q8_layout.h"

namespace zelvor::test {

// Comparing bits tells +0 from -0 and lets equal NaNs match, which == does not.
inline uint32_t bits_of(float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Every backend of this build that this processor runs.
inline std::vector<const KernelBackend*> runnable_backends() {
  std::vector<const KernelBackend*> out;
  const BackendTable t = kernel_backends();
  for (int i = 0; i < t.count; ++i) {
    // A backend whose instructions the processor lacks would crash the test program, so it is left
    // out.
    if (!cpu_lacks(t.backends[i]->features)) out.push_back(t.backends[i]);
  }
  return out;
}

struct Random {
  std::mt19937 gen;
  explicit Random(uint32_t seed) : gen(seed) {}
  float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(gen); }
  // The default range leaves out -128, so Weights asks for it explicitly. The draw is made in int
  // because uniform_int_distribution doesn't allow int8_t.
  int8_t byte(int lo = -127, int hi = 127) {
    return int8_t(std::uniform_int_distribution<int>(lo, hi)(gen));
  }
  std::vector<float> floats(size_t n, float lo = -1, float hi = 1) {
    std::vector<float> v(n);
    for (float& x : v) x = uniform(lo, hi);
    return v;
  }
  std::vector<int8_t> bytes(size_t n, int lo = -127, int hi = 127) {
    std::vector<int8_t> v(n);
    for (int8_t& x : v) x = byte(lo, hi);
    return v;
  }
};

// A weight matrix kept both row-major (for the independent check) and tiled.
struct Weights {
  uint32_t rows, cols;
  // Declaration order matters: plain is drawn first, tiled takes its size from it, and the scales
  // are drawn last.
  std::vector<int8_t> plain, tiled;
  std::vector<float> scales;
  Weights(Random& r, uint32_t rows_, uint32_t cols_)
      : rows(rows_), cols(cols_), plain(r.bytes(size_t(rows_) * cols_, -128, 127)),
        tiled(plain.size()), scales(r.floats(rows_, 0.001f, 0.1f)) {
    q8_tile(tiled.data(), plain.data(), rows, cols);
  }
  Q8Matrix matrix() const { return {tiled.data(), scales.data(), rows, cols}; }
};

// Activations with block scales.
struct Activations {
  std::vector<int8_t> data;
  std::vector<float> scales;
  // Must stay after data and scales, whose buffers it points to.
  Q8Rows rows;
  Activations(Random& r, uint32_t n_rows, uint32_t cols, uint32_t block)
      : data(r.bytes(size_t(n_rows) * cols)),
        scales(r.floats(size_t(n_rows) * (cols / block), 0.001f, 0.05f)),
        rows{data.data(), scales.data(), cols, block, n_rows} {}
};

// matmul_q8 computed straight from the definition on row-major weights.
inline std::vector<float> matmul_q8_expected(const Weights& w, const Q8Rows& a, const float* bias,
                                             const std::vector<float>* old) {
  std::vector<float> out(size_t(a.rows) * w.rows);
  // A partial block is dropped: 16 columns with a block of 32 give 0 blocks, and the sum stays 0.
  const uint32_t blocks = a.cols / a.block;
  for (uint32_t i = 0; i < a.rows; ++i) {
    for (uint32_t j = 0; j < w.rows; ++j) {
      float acc = 0;
      for (uint32_t b = 0; b < blocks; ++b) {
        // Summed exactly in integers, so rounding starts only at the conversion to float below.
        int64_t d = 0;
        for (uint32_t q = b * a.block; q < (b + 1) * a.block; ++q) {
          d += int64_t(a.data[size_t(i) * a.cols + q]) * w.plain[size_t(j) * w.cols + q];
        }
        // One conversion and one fused step per block, blocks in ascending order. Splitting the
        // fma or changing the order can change the last bit, and tests compare bits with this
        // result.
        acc = std::fma(float(d), a.scales[size_t(i) * blocks + b], acc);
      }
      // Scale, then bias, then old value: each step rounds, so this order is part of the expected
      // result.
      float y = w.scales[j] * acc;
      if (bias) y = y + bias[j];
      if (old) y = y + (*old)[size_t(i) * w.rows + j];
      out[size_t(i) * w.rows + j] = y;
    }
  }
  return out;
}

// FFT tables as the feature code builds them.
struct FftTables {
  std::vector<float> window, cos, sin;
  std::vector<uint16_t> order;
  FftPlan plan;
  // n must be a power of two, as the bit reversal below covers 2^bits entries. The window starts
  // as ones, and a test may overwrite it in place.
  explicit FftTables(uint32_t n) : window(n, 1.0f), cos(n / 2), sin(n / 2), order(n / 2) {
    const uint32_t a = n / 2;
    for (uint32_t k = 0; k < a; ++k) {
      cos[k] = float(std::cos(2 * M_PI * k / n));
      sin[k] = float(std::sin(2 * M_PI * k / n));
    }
    uint32_t bits = 0;
    while ((1u << bits) < a) ++bits;
    for (uint32_t i = 0; i < a; ++i) {
      uint32_t r = 0;
      // Reverses the low bits of i: for n = 16 there are 3 bits, so 1 (001) becomes 4 (100) and 3
      // (011) becomes 6 (110). With n = 2 there are no bits and the single entry is 0.
      for (uint32_t b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
      order[i] = uint16_t(r);
    }
    plan = {n, window.data(), cos.data(), sin.data(), order.data()};
  }
};

}  // namespace zelvor::test
