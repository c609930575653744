#if defined(__x86_64__)

#include "engine/kernels/backend.h"
#include "engine/kernels/x86_backends.h"

namespace zelvor {

namespace {
alignas(64) thread_local int32_t t_vnni_corrections[kVnniCorrectionInts];
}  // namespace

int32_t* vnni_corrections() { return t_vnni_corrections; }

namespace {
const char* const kAvx512Features[] = {"avx2", "fma", "avx512f", "avx512bw", "avx512vl",
                                       "avx512vnni", ""};
const char* const kAvxVnniFeatures[] = {"avx2", "fma", "avxvnni", ""};
const char* const kAvx2Features[] = {"avx2", "fma", ""};
}  // namespace

// The x86 builds share the eight-lane float kernels but for the products, the quantizer, SiLU,
// GLU and the strided convolution.
const KernelBackend kAvx512VnniBackend = {
    "avx512-vnni",
    "avx512-vnni (x86-64 AVX-512 VNNI: VPDPBUSD int8, AVX-512 fp32 products, AVX2 and FMA)",
    kAvx512Features,
    1,
    {avx512::quantize_q8, avx512::matmul_q8, avx512::matmul_f32, avx2::layer_norm,
     avx2::softmax, avx512::silu, avx2::gelu, avx512::glu, avx2::dwconv_silu,
     avx512::conv2d_s2, avx2::lstm_cell, avx2::power_spectrum, avx2::filterbank},
};

// For cores with the VEX form of VPDPBUSD but no AVX-512, which beats the AVX2 sequence by so
// much that the two are not raced.
const KernelBackend kAvxVnniBackend = {
    "avx-vnni",
    "avx-vnni (x86-64 AVX-VNNI: 256-bit VPDPBUSD int8, AVX2 and FMA fp32)",
    kAvxVnniFeatures,
    0,
    {avx2::quantize_q8, avxvnni::matmul_q8, avx2::matmul_f32, avx2::layer_norm, avx2::softmax,
     avx2::silu, avx2::gelu, avx2::glu, avx2::dwconv_silu, avx2::conv2d_s2, avx2::lstm_cell,
     avx2::power_spectrum, avx2::filterbank},
};

// Kernel order is positional, as in the record above; only the matmul_q8 slot differs between the
// two tables.
const KernelBackend kAvx2Backend = {
    "avx2",
    "avx2 (x86-64 AVX2 and FMA: VPMADDUBSW int8, fp32)",
    kAvx2Features,
    0,
    {avx2::quantize_q8, avx2::matmul_q8, avx2::matmul_f32, avx2::layer_norm, avx2::softmax,
     avx2::silu, avx2::gelu, avx2::glu, avx2::dwconv_silu, avx2::conv2d_s2, avx2::lstm_cell,
     avx2::power_spectrum, avx2::filterbank},
};

}  // namespace zelvor

#endif
