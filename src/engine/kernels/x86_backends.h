#pragma once
// Kernels of the x86-64 builds. The float kernels and the quantizer are shared by both builds;
// each has its own int8 product.

#include "engine/kernels/kernels.h"

namespace zelvor::avx2 {

#include "engine/kernels/kernel_signatures.inc"

}  // namespace zelvor::avx2

namespace zelvor::avx512 {

void matmul_q8(float* out, size_t out_stride, const int8_t* weights, const float* weight_scales,
               const float* bias, uint32_t n, const Q8Rows& act, bool accumulate);

}  // namespace zelvor::avx512
