/*
 * Builds the constant backend descriptions for ARM64: names, the CPU features each one lists, and
 * a table of kernel functions. with_product fills every table with the same NEON kernels and puts
 * in the int8 product it is given, so that product is the only kernel in which the backends
 * differ.
 */
#if defined(__aarch64__)

#include "engine/kernels/arm_backends.h"

#include "engine/kernels/backend.h"

namespace zelvor {

namespace {
const char* const kSveFeatures[] = {"asimddp", "sve", "i8mm", "svei8mm", ""};
const char* const kI8mmFeatures[] = {"asimddp", "i8mm", ""};
const char* const kDotProduct[] = {"asimddp", ""};
const char* const kNoFeatures[] = {""};

// Every ARM64 build: the shared NEON kernels around its own int8 product.
constexpr KernelEntries with_product(MatmulQ8Fn product) {
  // The entries are matched by position, so their order must follow the fields of KernelEntries.
  return {neon::quantize_q8, product,           neon::matmul_f32,     neon::layer_norm,
          neon::softmax,     neon::silu,        neon::gelu,           neon::glu,
          neon::dwconv_silu, neon::conv2d_s2,   neon::lstm_cell,      neon::power_spectrum,
          neon::filterbank};
}
}  // namespace

const KernelBackend kNeonSveBackend = {
    "neon-sve", "neon-sve (NEON, SVE and I8MM: SMMLA int8, fp32)", kSveFeatures, 0,
    with_product(neon_sve::matmul_q8)};

const KernelBackend kNeonI8mmBackend = {
    "neon-i8mm", "neon-i8mm (NEON and I8MM: SMMLA int8, fp32)", kI8mmFeatures, 1,
    with_product(neon_i8mm::matmul_q8)};

// Lists the same feature as kNeonDpBackend, so the feature list alone cannot tell the two apart.
const KernelBackend kNeonDpA76Backend = {
    "neon-dp-a76", "neon-dp-a76 (ARMv8.2 NEON: SDOT int8 in the A76's tile, fp32)", kDotProduct,
    1, with_product(neon_dp_a76::matmul_q8)};

const KernelBackend kNeonDpBackend = {
    "neon-dp", "neon-dp (ARMv8.2 NEON: SDOT int8, fp32)", kDotProduct, 0,
    with_product(neon_dp::matmul_q8)};

const KernelBackend kNeonBackend = {
    "neon", "neon (ARMv8.0 NEON: SMULL/SADALP int8, fp32)", kNoFeatures, 0,
    with_product(neon::matmul_q8)};

}  // namespace zelvor

#endif
