// The kernels as the engine calls them: each goes to the backend chosen for the process.
#include "engine/kernels/backend.h"
#include "engine/kernels/choice.h"

namespace zelvor {

namespace {

// A kernel call has nowhere to report a bad ZELVOR_KERNELS, so the message is dropped and the
// fallback is published instead. Later calls then find it in chosen and do not come here again.
const KernelBackend* choose_now() {
  const KernelBackend* b = kernels_choose(nullptr, 0);
  return b ? b : choose_fallback(process_chooser());
}

// After the first choice this costs an acquire load, which pairs with the release in publish. The
// first kernel call may have to run the whole timing race; calling kernels_choose at start-up
// moves that cost out of the way.
inline const KernelEntries& k() {
  const KernelBackend* b = process_chooser().state->chosen.load(std::memory_order_acquire);
  return (b ? b : choose_now())->entries;
}

}  // namespace

const char* kernels_describe() {
  const KernelBackend* b = process_chooser().state->chosen.load(std::memory_order_acquire);
  return (b ? b : choose_now())->description;
}

// The const covers the pointers in dst, not the arrays behind them: data and scales are written.
void quantize_q8(const Q8Rows& dst, const float* src, size_t src_stride) {
  k().quantize_q8(dst, src, src_stride);
}

// weights and weight_scales must already point at the first output column wanted, as the drivers
// arrange. bias may be null.
void matmul_q8(float* out, size_t out_stride, const int8_t* weights, const float* weight_scales,
               const float* bias, uint32_t n, const Q8Rows& act, bool accumulate) {
  k().matmul_q8(out, out_stride, weights, weight_scales, bias, n, act, accumulate);
}

// The parameter is kk because a k would hide the k() called in the body.
void matmul_f32(float* out, size_t out_stride, const float* panels, size_t panel_stride,
                uint32_t n, uint32_t kk, const float* in, size_t in_stride, uint32_t m,
                const float* addend, size_t addend_stride, bool relu) {
  k().matmul_f32(out, out_stride, panels, panel_stride, n, kk, in, in_stride, m, addend,
                 addend_stride, relu);
}

void layer_norm(float* out, size_t out_stride, const float* in, size_t in_stride, uint32_t rows,
                uint32_t n, const float* gain, const float* bias, float eps) {
  k().layer_norm(out, out_stride, in, in_stride, rows, n, gain, bias, eps);
}

// Overwrites row with the result, scaling the values before the exponential.
void softmax(float* row, uint32_t n, float scale) { k().softmax(row, n, scale); }

void silu(float* x, size_t count) { k().silu(x, count); }

void gelu(float* x, size_t count) { k().gelu(x, count); }

// Each input row holds 2n floats, the n values and then their n gates; an output row has n.
void glu(float* out, size_t out_stride, const float* in, size_t in_stride, uint32_t rows,
         uint32_t n) {
  k().glu(out, out_stride, in, in_stride, rows, n);
}

void dwconv_silu(float* out, size_t out_stride, const float* in, size_t in_stride, uint32_t t,
                 uint32_t h, const float* weights, const float* bias, uint32_t l) {
  k().dwconv_silu(out, out_stride, in, in_stride, t, h, weights, bias, l);
}

// in begins at input row first_row_held and out at output row first_out_row, so a band can be
// computed alone. in_rows is still the height of the whole input, because it decides where the
// bottom edge lies.
void conv2d_s2(float* out, const float* in, uint32_t first_row_held, uint32_t in_rows,
               uint32_t in_cols, uint32_t channels, bool depthwise, const float* weights,
               const float* bias, bool relu, uint32_t first_out_row, uint32_t end_out_row) {
  k().conv2d_s2(out, in, first_row_held, in_rows, in_cols, channels, depthwise, weights, bias,
                relu, first_out_row, end_out_row);
}

// c is read as the old cell state and then overwritten; h is output only. gates holds 4n floats.
void lstm_cell(float* h, float* c, const float* gates, uint32_t n) {
  k().lstm_cell(h, c, gates, n);
}

void power_spectrum(float* out, size_t out_stride, const float* const* frames,
                    uint32_t n_frames, const FftPlan& plan, float* scratch) {
  k().power_spectrum(out, out_stride, frames, n_frames, plan, scratch);
}

void filterbank(float* out, const float* in, uint32_t rows, size_t in_stride, uint32_t filters,
                const float* weights, const uint64_t* offsets, const uint32_t* first,
                const uint32_t* length) {
  k().filterbank(out, in, rows, in_stride, filters, weights, offsets, first, length);
}

}  // namespace zelvor
