#pragma once
// The engine's thirteen compute kernels, their matrix layouts, and the process-wide choice of
// the backend that runs them. Every backend gives the same bits as the portable `ref` build.

#include <cstddef>
#include <cstdint>

namespace zelvor {

// Weights: rows x cols int8 in the tiled layout. Rows come in groups of 16; a group is
// cols / 4 tiles of 64 bytes, tile t holding columns 4t..4t+3 of the 16 rows, 4 bytes a row.
// Row r, column q is at byte ((r / 16) * (cols / 4) + q / 4) * 64 + (r % 16) * 4 + q % 4.
// Weight (r, q) = data(r, q) * scales[r].
struct Q8Matrix {
  const int8_t* data = nullptr;
  const float* scales = nullptr;
  uint32_t rows = 0;  // a multiple of 16
  uint32_t cols = 0;  // a multiple of 32, at most 16384
};

constexpr uint32_t kQ8MaxCols = 16384;

// Byte offset of (r, q) in a tiled matrix of `cols` columns.
inline size_t q8_tiled_offset(uint32_t r, uint32_t q, uint32_t cols) {
  return ((size_t(r) / 16) * (cols / 4) + q / 4) * 64 + (r % 16) * 4 + q % 4;
}

// Activations, row-major, one scale per `block` columns of each row:
// value (i, q) = data[i * cols + q] * scales[i * (cols / block) + q / block].
struct Q8Rows {
  int8_t* data = nullptr;
  float* scales = nullptr;
  uint32_t cols = 0;
  uint32_t block = 0;  // divides cols: 32 or 64, or the whole row
  uint32_t rows = 0;
};

// Float weights of matmul_f32 (K inputs, N outputs, N a multiple of 16) are N / 16 panels;
// panel j starts at float j * 16 * S and holds input row k as 16 floats at k * 16.

// Tables of power_spectrum.
struct FftPlan {
  uint32_t n = 0;                  // FFT length, a power of two
  const float* window = nullptr;   // n values
  const float* cos = nullptr;      // n / 2 values cos(2 pi k / n)
  const float* sin = nullptr;      // n / 2 values sin(2 pi k / n)
  const uint16_t* order = nullptr; // n / 2: bit-reversal permutation of 0..n/2-1
};

// Strides are counts of elements. Kernels never fail and never allocate.

#include "engine/kernels/kernel_signatures.inc"

// Scalar approximations shared by every backend.
float exp_approx(float x);
float tanh_approx(float x);
float erf_approx(float x);  // the error function inside gelu

struct KernelBackend;

// The chosen backend, choosing it first if needed (ZELVOR_KERNELS, else detection and a short
// timing race). Null on failure, with one line written to msg when msg and size are non-zero.
const KernelBackend* kernels_choose(char* msg, size_t size);
// The chosen backend's description, e.g. for reports.
const char* kernels_describe();

}  // namespace zelvor
