#pragma once
// Int8 products of the ARM64 builds; their other kernels are the portable ones for now.

#include "engine/kernels/kernels.h"

namespace zelvor::neon {
void matmul_q8(float* out, size_t out_stride, const int8_t* weights, const float* weight_scales,
               const float* bias, uint32_t n, const Q8Rows& act, bool accumulate);
}

namespace zelvor::neon_dp {
void matmul_q8(float* out, size_t out_stride, const int8_t* weights, const float* weight_scales,
               const float* bias, uint32_t n, const Q8Rows& act, bool accumulate);
}
