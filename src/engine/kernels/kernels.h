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

void quantize_q8(const Q8Rows& dst, const float* src, size_t src_stride);
void matmul_q8(float* out, size_t out_stride, const int8_t* weights, const float* weight_scales,
               const float* bias, uint32_t n, const Q8Rows& act, bool accumulate);
void matmul_f32(float* out, size_t out_stride, const float* panels, size_t panel_stride,
                uint32_t n, uint32_t k, const float* in, size_t in_stride, uint32_t m,
                const float* addend, size_t addend_stride, bool relu);
void layer_norm(float* out, size_t out_stride, const float* in, size_t in_stride, uint32_t rows,
                uint32_t n, const float* gain, const float* bias, float eps);
void softmax(float* row, uint32_t n, float scale);
void silu(float* x, size_t count);
void gelu(float* x, size_t count);
void glu(float* out, size_t out_stride, const float* in, size_t in_stride, uint32_t rows,
         uint32_t n);
void dwconv_silu(float* out, size_t out_stride, const float* in, size_t in_stride, uint32_t t,
                 uint32_t h, const float* weights, const float* bias, uint32_t l);
void conv2d_s2(float* out, const float* in, uint32_t first_row_held, uint32_t in_rows,
               uint32_t in_cols, uint32_t channels, bool depthwise, const float* weights,
               const float* bias, bool relu, uint32_t first_out_row, uint32_t end_out_row);
void lstm_cell(float* h, float* c, const float* gates, uint32_t n);
void power_spectrum(float* out, size_t out_stride, const float* const* frames,
                    uint32_t n_frames, const FftPlan& plan, float* scratch);
void filterbank(float* out, const float* in, uint32_t rows, size_t in_stride, uint32_t filters,
                const float* weights, const uint64_t* offsets, const uint32_t* first,
                const uint32_t* length);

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
