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

// Row-major rows x D into per-head panels of 16 rows: head h, panel p, input k holds
// src[16p + t][h A + k] at t; rows beyond `rows` up to `held` are zero.
void pack_heads(ThreadPool* pool, const float* src, uint32_t rows, uint32_t held, uint32_t d,
                uint32_t heads, float* out) {
  const uint32_t A = d / heads, panels = held / 16;
  pool_run_each(pool, int(heads * panels), [&](int piece, int) {
    const uint32_t h = uint32_t(piece) / panels, p = uint32_t(piece) % panels;
    float* panel = out + size_t(h) * A * held + size_t(p) * 16 * A;
    for (uint32_t t = 0; t < 16; ++t) {
      const uint32_t row = 16 * p + t;
      for (uint32_t k = 0; k < A; ++k) {
        panel[size_t(k) * 16 + t] = row < rows ? src[size_t(row) * d + size_t(h) * A + k] : 0.0f;
      }
    }
  });
}

}  // namespace

void attention_run(Recognizer& r, const EncoderLayerWeights& l, uint32_t t8) {
  const RecognizerWeights& w = *r.weights;
  EncoderArea& a = r.area;
  const uint32_t D = w.d_model, Hn = w.n_heads, A = D / Hn;
  const uint32_t keys = a.shape.keys, positions = a.shape.positions;
  const uint32_t prow = 2 * t8 - 1;
  matmul_q8_parallel(r.pool, a.q, D, l.att_q, nullptr, a.qa, false, nullptr, nullptr);
  matmul_q8_parallel(r.pool, a.rows, D, l.att_k, nullptr, a.qa, false, nullptr, nullptr);
  pack_heads(r.pool, a.rows, t8, keys, D, Hn, a.keys);
  matmul_q8_panels(r.pool, a.values, size_t(16) * keys, l.att_v, a.qa);
  matmul_q8_parallel(r.pool, a.rows, D, l.att_pos, nullptr, a.qpos, false, nullptr, nullptr);
  pack_heads(r.pool, a.rows, prow, positions, D, Hn, a.pos_panels);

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
      for (uint32_t k = 0; k < A; ++k) {
        qu[i * A + k] = qrow[k] + l.att_bias_u[h * A + k];
        qv[i * A + k] = qrow[k] + l.att_bias_v[h * A + k];
      }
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
      for (uint32_t j = 0; j < t8; ++j) s[j] = s[j] + p[j];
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
