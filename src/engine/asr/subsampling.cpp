#include "engine/asr/subsampling.h"

#include <algorithm>

#include "engine/asr/recognizer_state.h"
#include "engine/kernels/drivers.h"
#include "engine/model/weights.h"
#include "engine/platform/thread_pool.h"

namespace zelvor {

namespace {

// Eight at a time, which the compiler turns into vector maxima: one branch per value on the
// sign mispredicted half the time, a cost as large as the pointwise product itself.
void relu(float* v, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (size_t j = i; j < i + 8; ++j) v[j] = v[j] > 0 ? v[j] : 0.0f;
  }
  for (; i < n; ++i) v[i] = v[i] > 0 ? v[i] : 0.0f;
}

// Pointwise convolution in place over `positions` rows of C channels.
void pointwise(float* rows, uint32_t positions, uint32_t channels, const Q8Matrix& w,
               const float* bias, Q8Rows q) {
  q.cols = channels;
  q.block = 32;
  q.rows = positions;
  // The input is copied into q in quantized form first, which is what allows the product to
  // overwrite rows.
  quantize_q8(q, rows, channels);
  matmul_q8(rows, channels, w.data, w.scales, bias, channels, q, false);
  relu(rows, size_t(positions) * channels);
}

}  // namespace

void subsampling_run(Recognizer& r, uint32_t T, uint32_t t8) {
  const RecognizerWeights& w = *r.weights;
  EncoderArea& a = r.area;
  const uint32_t M = r.features->n_mels, C = w.sub_channels;
  const uint32_t t2 = (T + 1) / 2, t4 = (t2 + 1) / 2;
  const uint32_t flat_cols = C * (M / 8);
  pool_run_each(r.pool, int((t8 + 7) / 8), [&](int piece, int thread) {
    char* scratch = reinterpret_cast<char*>(a.sub_rows) + size_t(thread) * a.sub_stride;
    float* c0 = reinterpret_cast<float*>(scratch);
    // Eight output rows need at most 2 * 8 + 1 = 17 rows of d1, and those need 2 * 17 + 1 = 35 of
    // c0. Each buffer is rounded up to 64 bytes, and sub_stride must cover them all.
    const size_t c0_bytes = (size_t(35) * (M / 2) * C * 4 + 63) / 64 * 64;
    float* d1 = reinterpret_cast<float*>(scratch + c0_bytes);
    const size_t d1_count = size_t(17) * (M / 4) * C;
    Q8Rows q;
    q.data = reinterpret_cast<int8_t*>(scratch + c0_bytes + (d1_count * 4 + 63) / 64 * 64);
    q.scales = reinterpret_cast<float*>(reinterpret_cast<char*>(q.data) + (d1_count + 63) / 64 * 64);
    const uint32_t r0 = uint32_t(piece) * 8, r1 = std::min(t8, r0 + 8);
    // Each stage reaches one row back before its doubled start: output rows 8 to 16 need d1 rows
    // 15 to 32 and c0 rows 29 to 64, ends excluded.
    const uint32_t b0 = r0 > 0 ? 2 * r0 - 1 : 0, b1 = std::min(2 * r1, t4);
    const uint32_t a0 = b0 > 0 ? 2 * b0 - 1 : 0, a1 = std::min(2 * b1, t2);
    // Rows shared by two pieces are computed by both, so the split never changes a value.
    conv2d_s2(c0, a.features, 0, T, M, C, false, w.sub_conv0_w, w.sub_conv0_b, true, a0, a1);
    conv2d_s2(d1, c0, a0, t2, M / 2, C, true, w.sub_dw1_w, w.sub_dw1_b, false, b0, b1);
    pointwise(d1, (b1 - b0) * (M / 4), C, w.sub_pw1, w.sub_pw1_b, q);
    float* out = a.flat + size_t(r0) * flat_cols;
    conv2d_s2(out, d1, b0, t4, M / 4, C, true, w.sub_dw2_w, w.sub_dw2_b, false, r0, r1);
    pointwise(out, (r1 - r0) * (M / 8), C, w.sub_pw2, w.sub_pw2_b, q);
  });
  quantize_q8_parallel(r.pool, a.qa, a.flat, flat_cols, t8, flat_cols, 32);
  matmul_q8_parallel(r.pool, a.x, w.d_model, w.sub_out, w.sub_out_b, a.qa, false, nullptr,
                     nullptr);
}

}  // namespace zelvor
