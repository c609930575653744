#pragma once
// Kernels of the x86-64 builds. The AVX-512 build has its own int8 and float products,
// quantizer, SiLU, GLU and strided convolution, and shares the AVX2 build's other float
// kernels; the AVX-VNNI build is the AVX2 build with its own int8 product.

#include "engine/kernels/kernels.h"

namespace zelvor {

// The smallest block the VPDPBUSD builds take (smaller ones go to the reference), and their
// per-thread scratch for the weight corrections: 16 lanes per block for two 16-row groups.
// One scratch serves both builds: no thread is in both at once.
constexpr uint32_t kVnniSmallestBlock = 16;
constexpr size_t kVnniCorrectionInts = 2 * (kQ8MaxCols / kVnniSmallestBlock) * 16;
int32_t* vnni_corrections();

}  // namespace zelvor

namespace zelvor::avx2 {

#include "engine/kernels/kernel_signatures.inc"

}  // namespace zelvor::avx2

namespace zelvor::avx512 {

void quantize_q8(const Q8Rows& dst, const float* src, size_t src_stride);
void silu(float* x, size_t count);
void conv2d_s2(float* out, const float* in, uint32_t first_row_held, uint32_t in_rows,
               uint32_t in_cols, uint32_t channels, bool depthwise, const float* weights,
               const float* bias, bool relu, uint32_t first_out_row, uint32_t end_out_row);
void glu(float* out, size_t out_stride, const float* in, size_t in_stride, uint32_t rows,
         uint32_t n);
void matmul_q8(float* out, size_t out_stride, const int8_t* weights, const float* weight_scales,
               const float* bias, uint32_t n, const Q8Rows& act, bool accumulate);
void matmul_f32(float* out, size_t out_stride, const float* panels, size_t panel_stride,
                uint32_t n, uint32_t k, const float* in, size_t in_stride, uint32_t m,
                const float* addend, size_t addend_stride, bool relu);

}  // namespace zelvor::avx512

namespace zelvor::avxvnni {

void matmul_q8(float* out, size_t out_stride, const int8_t* weights, const float* weight_scales,
               const float* bias, uint32_t n, const Q8Rows& act, bool accumulate);

}  // namespace zelvor::avxvnni
