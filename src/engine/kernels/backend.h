#pragma once
// The table of kernel builds and the record each one fills in.

#include "engine/kernels/kernels.h"

namespace zelvor {

// One pointer per kernel, in the order of the backend table.
using QuantizeQ8Fn = decltype(&quantize_q8);
using MatmulQ8Fn = decltype(&matmul_q8);
using MatmulF32Fn = decltype(&matmul_f32);
using LayerNormFn = decltype(&layer_norm);
using SoftmaxFn = decltype(&softmax);
using SiluFn = decltype(&silu);
using GeluFn = decltype(&gelu);
using GluFn = decltype(&glu);
using DwconvSiluFn = decltype(&dwconv_silu);
using Conv2dS2Fn = decltype(&conv2d_s2);
using LstmCellFn = decltype(&lstm_cell);
using PowerSpectrumFn = decltype(&power_spectrum);
using FilterbankFn = decltype(&filterbank);

struct KernelEntries {
  QuantizeQ8Fn quantize_q8;
  MatmulQ8Fn matmul_q8;
  MatmulF32Fn matmul_f32;
  LayerNormFn layer_norm;
  SoftmaxFn softmax;
  SiluFn silu;
  GeluFn gelu;
  GluFn glu;
  DwconvSiluFn dwconv_silu;
  Conv2dS2Fn conv2d_s2;
  LstmCellFn lstm_cell;
  PowerSpectrumFn power_spectrum;
  FilterbankFn filterbank;
};

struct KernelBackend {
  const char* name;                 // the value ZELVOR_KERNELS accepts
  const char* description;          // name and a note on the instructions used
  const char* const* features;      // needed CPU features, tested in order, ended by ""
  uint32_t measure_next;            // also race the next eligible backend
  KernelEntries entries;
};

// This build's backends in preference order, most capable first; `ref` is last.
struct BackendTable {
  const KernelBackend* const* backends;
  int count;
};
BackendTable kernel_backends();

// Backends, each defined in its own file.
extern const KernelBackend kRefBackend;
#if defined(__x86_64__)
extern const KernelBackend kAvx512VnniBackend;
extern const KernelBackend kAvxVnniBackend;
extern const KernelBackend kAvx2Backend;
#endif
#if defined(__aarch64__)
extern const KernelBackend kNeonSveBackend;
extern const KernelBackend kNeonI8mmBackend;
extern const KernelBackend kNeonDpA76Backend;
extern const KernelBackend kNeonDpBackend;
extern const KernelBackend kNeonBackend;
#endif

}  // namespace zelvor
