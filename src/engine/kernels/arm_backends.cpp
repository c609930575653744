#if defined(__aarch64__)

#include "engine/kernels/arm_backends.h"
#include "engine/kernels/backend.h"
#include "engine/kernels/ref.h"

namespace zelvor {

namespace {
const char* const kDotProduct[] = {"asimddp", ""};
const char* const kNoFeatures[] = {""};
}  // namespace

const KernelBackend kNeonDpBackend = {
    "neon-dp",
    "neon-dp (ARMv8.2 NEON: SDOT int8, fp32)",
    kDotProduct,
    0,
    {ref::quantize_q8, neon_dp::matmul_q8, ref::matmul_f32, ref::layer_norm, ref::softmax,
     ref::silu, ref::gelu, ref::glu, ref::dwconv_silu, ref::conv2d_s2, ref::lstm_cell,
     ref::power_spectrum, ref::filterbank},
};

const KernelBackend kNeonBackend = {
    "neon",
    "neon (ARMv8.0 NEON: SMULL/SADALP int8, fp32)",
    kNoFeatures,
    0,
    {ref::quantize_q8, neon::matmul_q8, ref::matmul_f32, ref::layer_norm, ref::softmax,
     ref::silu, ref::gelu, ref::glu, ref::dwconv_silu, ref::conv2d_s2, ref::lstm_cell,
     ref::power_spectrum, ref::filterbank},
};

}  // namespace zelvor

#endif
