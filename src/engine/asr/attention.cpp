#include "engine/asr/attention.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/asr/recognizer_state.h"
#include "engine/kernels/drivers.h"
#include "engine/model/weights.h"
#include "engine/platform/thread_pool.h"

namespace zelvor {

namespace {

// y = a + b, eight at a time so that the compiler makes vector adds of them (a loop of unknown
// length alone stays scalar at this optimisation level).
void add(float* __restrict y, const float* __restrict a, const float* __restrict b,
         uint32_t n) {
  uint32_t j = 0;
  for (; j + 8 <= n; j += 8) {
    for (uint32_t k = j; k < j + 8; ++k) y[k] = a[k] + b[k];
  }
  for (; j < n; ++j) y[j] = a[j] + b[j];
}

// y = y + a, the same way.
void add_to(float* __restrict y, const float* __restrict a, uint32_t n) {
  uint32_t j = 0;
  for (; j + 8 <= n; j += 8) {
    for (uint32_t k = j; k < j + 8; ++k) y[k] = y[k] + a[k];
  }
  for (; j < n; ++j) y[j] = y[j] + a[j];
}

}  // namespace

void attention_run(Recognizer& r, const EncoderLayerWeights& l, uint32_t t8) {
  const RecognizerWeights& w = *r.weights;
  EncoderArea& a = r.area;
  const uint32_t D = w.d_model, Hn = w.n_heads, A = D / Hn;
  const uint32_t keys = a.shape.keys, positions = a.shape.positions;
  matmul_q8_parallel(r.pool, a.q, D, l.att_q, nullptr, a.qa, false, nullptr, nullptr);
  // Keys and positional projections go straight into each head's panels, as the attention
  // products read them; values are panels of the product as it comes.
  matmul_q8_row_panels(r.pool, a.keys, A, size_t(A) * keys, l.att_k, a.qa);
  matmul_q8_panels(r.pool, a.values, size_t(16) * keys, l.att_v, a.qa);
  matmul_q8_row_panels(r.pool, a.pos_panels, A, size_t(A) * positions, l.att_pos, a.qpos);

  const uint32_t blocks = (t8 + 15) / 16;
  const float scale = 1.0f / std::sqrt(float(A));
  pool_run_each(r.pool, int(Hn * blocks), [&](int piece, int thread) {
    const uint32_t h = uint32_t(piece) / blocks, b = uint32_t(piece) % blocks;
    const uint32_t i0 = 16 * b, i1 = std::min(t8, i0 + 16), nq = i1 - i0;
    float* qu = a.attention + size_t(thread) * a.attention_stride;
    float* qv = qu + 16 * A;
    float* ac = qv + 16 * A;
    float* bd = ac + size_t(16) * keys;
    for (uint32_t i = 0; i < nq; ++i) {
      const float* qrow = a.q + size_t(i0 + i) * D + size_t(h) * A;
      add(qu + i * A, qrow, l.att_bias_u + h * A, A);
      add(qv + i * A, qrow, l.att_bias_v + h * A, A);
    }
    matmul_f32(ac, keys, a.keys + size_t(h) * A * keys, A, keys, A, qu, A, nq, nullptr, 0,
               false);
    // Rows i0..i1-1 need the distances of positional rows t8 - i1 .. 2 t8 - 2 - i0.
    const uint32_t m_lo = t8 - i1, m_hi = 2 * t8 - 2 - i0;
    const uint32_t m0 = m_lo / 16 * 16;
    const uint32_t nm = (m_hi + 1 - m0 + 15) / 16 * 16;
    matmul_f32(bd, nm, a.pos_panels + size_t(h) * A * positions + size_t(m0) * A, A, nm, A, qv,
               A, nq, nullptr, 0, false);
    for (uint32_t i = 0; i < nq; ++i) {
      float* s = ac + size_t(i) * keys;
      const float* p = bd + size_t(i) * nm + (t8 - 1 - (i0 + i)) - m0;
      add_to(s, p, t8);
      softmax(s, t8, scale);
    }
    matmul_f32(a.ctx + size_t(i0) * D + size_t(h) * A, D,
               a.values + size_t(h) * (A / 16) * 16 * keys, keys, A, t8, ac, keys, nq, nullptr,
               0, false);
  });
  quantize_q8_parallel(r.pool, a.qa, a.ctx, D, t8, D, 32);
  matmul_q8_parallel(r.pool, a.x, D, l.att_o, nullptr, a.qa, true, nullptr, nullptr);
}

}  // namespace zelvor
