#pragma once
// Kernels of the ARM64 builds. The float kernels and the quantizer are one NEON implementation
// that every build shares; each build has its own int8 product.

#include "engine/kernels/kernels.h"

namespace zelvor::neon {

#include "engine/kernels/kernel_signatures.inc"

}  // namespace zelvor::neon

#define ZELVOR_ARM_MATMUL_Q8                                                                  \
  void matmul_q8(float* out, size_t out_stride, const int8_t* weights,                        \
                 const float* weight_scales, const float* bias, uint32_t n, const Q8Rows& act, \
                 bool accumulate);

namespace zelvor::neon_dp { ZELVOR_ARM_MATMUL_Q8 }
namespace zelvor::neon_dp_a76 { ZELVOR_ARM_MATMUL_Q8 }
namespace zelvor::neon_i8mm { ZELVOR_ARM_MATMUL_Q8 }
namespace zelvor::neon_sve { ZELVOR_ARM_MATMUL_Q8 }

#undef ZELVOR_ARM_MATMUL_Q8
