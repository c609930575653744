/*
 * Defines the backend record that exposes the scalar kernels to code that works through
 * KernelBackend.
 */
#include "engine/kernels/backend.h"
#include "engine/kernels/ref.h"

namespace zelvor {

namespace {
const char* const kNoFeatures[] = {""};
}

// Kernels are matched to entries by position; silu and gelu share a signature, so swapping them
// would still compile.
const KernelBackend kRefBackend = {
    "ref",
    "ref (portable scalar C++, no vector instructions, fp32)",
    kNoFeatures,
    0,
    {ref::quantize_q8, ref::matmul_q8, ref::matmul_f32, ref::layer_norm, ref::softmax, ref::silu,
     ref::gelu, ref::glu, ref::dwconv_silu, ref::conv2d_s2, ref::lstm_cell, ref::power_spectrum,
     ref::filterbank},
};

}  // namespace zelvor
