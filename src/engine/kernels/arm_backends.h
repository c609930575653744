#pragma once
// Kernels of the ARM64 builds. The float kernels and the quantizer are one NEON implementation
// that every build shares; each build has its own int8 product.

#include "engine/kernels/kernels.h"

namespace zelvor::neon {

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
