/*
 * Turns sequence rows into speaker probabilities: a layer norm, a stack of attention and
 * feed-forward layers that add their results into d.x, a projection, an upsampling to U output
 * frames per row, and a small head ending in a sigmoid. The weight products take int8 rows, so
 * float results are quantized into d.qa or d.qb just before they are used. Both of these and d.att
 * are reused from stage to stage, so each stage has to finish reading them before the next one
 * fills them.
 */
#include "engine/diar/network.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/diar/diarizer_state.h"
#include "engine/kernels/drivers.h"
#include "engine/model/weights.h"
#include "engine/platform/thread_pool.h"

namespace zelvor {

namespace {

// Columns that share one quantization scale. A row of P columns has P / 32 scales, so the
// quantized widths need to be multiples of 32.
constexpr uint32_t kBlock = 32;

// Normalises rows of src into tmp (16-row pieces) and quantizes them into dst.
void norm_quantize(Diarizer& d, const float* src, uint32_t T, const float* gain,
                   const float* bias, float* tmp, Q8Rows& dst) {
  const uint32_t D = d.z.D;
  const float eps = d.w->ln_eps;
  pool_run_each(d.pool, int((T + 15) / 16), [&](int piece, int) {
    const uint32_t r0 = uint32_t(piece) * 16, n = std::min<uint32_t>(16, T - r0);
    layer_norm(tmp + size_t(r0) * D, D, src + size_t(r0) * D, D, n, D, gain, bias, eps);
  });
  quantize_q8_parallel(d.pool, dst, tmp, D, T, D, kBlock);
}

// Rotates column pairs (i, i + A/2) of every head by the position's angle.
void rotate(Diarizer& d, float* m, uint32_t T) {
  const uint32_t D = d.z.D, A = d.z.A, half = A / 2, heads = D / A;
  pool_run_each(d.pool, int((T + 15) / 16), [&](int piece, int) {
    const uint32_t r0 = uint32_t(piece) * 16, r1 = std::min(T, r0 + 16);
    for (uint32_t t = r0; t < r1; ++t) {
      // The angle depends on the row's index in the current sequence, and all heads share the same
      // A / 2 angles per row.
      const float* c = d.rope_cos + size_t(t) * half;
      const float* s = d.rope_sin + size_t(t) * half;
      for (uint32_t h = 0; h < heads; ++h) {
        float* row = m + size_t(t) * D + size_t(h) * A;
        for (uint32_t i = 0; i < half; ++i) {
          const float a = row[i], b = row[i + half];
          // All four products use the old pair, because writing row[i] first would spoil the
          // second result.
          const float ac = a * c[i], bs = b * s[i], bc = b * c[i], as = a * s[i];
          row[i] = ac - bs;
          row[i + half] = bc + as;
        }
      }
    }
  });
}

// Keys of head h in panels of 16: head h at h * A * W16, panel p at p * 16 * A, input k at k * 16.
void pack_keys(Diarizer& d, uint32_t T) {
  // Head offsets use W16 rather than T16, so they stay the same for every T, and attend finds each
  // head by the same formula.
  const uint32_t D = d.z.D, A = d.z.A, heads = D / A, T16 = (T + 15) / 16 * 16;
  const uint32_t panels = T16 / 16;
  pool_run_each(d.pool, int(heads * panels), [&](int piece, int) {
    const uint32_t h = uint32_t(piece) / panels, p = uint32_t(piece) % panels;
    float* panel = d.keys + size_t(h) * A * d.z.W16 + size_t(p) * 16 * A;
    for (uint32_t t = 0; t < 16; ++t) {
      // Rows past T become zeros so that the last panel is full: T = 40 gives 3 panels, with rows
      // 40 to 47 zero.
      const uint32_t row = 16 * p + t;
      for (uint32_t k = 0; k < A; ++k)
        panel[size_t(k) * 16 + t] = row < T ? d.k[size_t(row) * D + size_t(h) * A + k] : 0.0f;
    }
  });
}

// Each job takes one head and up to 16 query rows, scores them against the packed keys in its
// thread's scratch, and writes the weighted values to that head's columns of d.att. No two jobs
// write the same place. Queries and keys must already be rotated and the keys packed.
void attend(Diarizer& d, uint32_t T) {
  const uint32_t D = d.z.D, A = d.z.A, heads = D / A, W16 = d.z.W16;
  const uint32_t T16 = (T + 15) / 16 * 16, blocks = (T + 15) / 16;
  const float scale = 1.0f / std::sqrt(float(A));
  pool_run_each(d.pool, int(heads * blocks), [&](int piece, int thread) {
    const uint32_t h = uint32_t(piece) / blocks, b = uint32_t(piece) % blocks;
    const uint32_t i0 = 16 * b, nq = std::min<uint32_t>(16, T - i0);
    float* scores = d.scratch + size_t(thread) * d.z.thread_scratch;
    matmul_f32(scores, T16, d.keys + size_t(h) * A * W16, A, T16, A,
               d.q + size_t(i0) * D + size_t(h) * A, D, nq, nullptr, 0, false);
    // The softmax stops at column T. The padding columns would otherwise take a share of the
    // weight, since a score of zero still has a nonzero exponential.
    for (uint32_t i = 0; i < nq; ++i) softmax(scores + size_t(i) * T16, T, scale);
    // The values lie in panels of 16 outputs, each 16 * W16 floats long, so a head starts A / 16
    // panels after the one before. This needs A to be a multiple of 16.
    matmul_f32(d.att + size_t(i0) * D + size_t(h) * A, D,
               d.values + size_t(h) * (A / 16) * 16 * W16, W16, A, T, scores, T16, nq, nullptr,
               0, false);
  });
}

// What gelu_tile needs besides the tile's bounds: the product's output, its row stride, and the
// quantized rows to fill.
struct FeedForwardTiles {
  float* hidden;
  uint32_t F;
  const Q8Rows* dst;
};

// The feed-forward activation and its quantization, while the tile is still in cache.
void gelu_tile(void* argument, uint32_t first_col, uint32_t n_cols, uint32_t first_row,
               uint32_t n_rows, int) {
  const FeedForwardTiles& t = *static_cast<const FeedForwardTiles*>(argument);
  for (uint32_t r = first_row; r < first_row + n_rows; ++r) {
    float* row = t.hidden + size_t(r) * t.F + first_col;
    gelu(row, n_cols);
    quantize_q8_row(*t.dst, r, first_col, n_cols, row);
  }
}

void layer_run(Diarizer& d, const DiarizerLayerWeights& l, uint32_t T) {
  const uint32_t D = d.z.D, F = d.z.F;
  // d.att serves as workspace for the normalised rows here; attend overwrites it only after
  // queries, keys and values have been computed from d.qa.
  norm_quantize(d, d.x, T, l.att_norm_w, l.att_norm_b, d.att, d.qa);
  matmul_q8_parallel(d.pool, d.q, D, l.att_q, nullptr, d.qa, false, nullptr, nullptr);
  matmul_q8_parallel(d.pool, d.k, D, l.att_k, nullptr, d.qa, false, nullptr, nullptr);
  matmul_q8_panels(d.pool, d.values, size_t(16) * d.z.W16, l.att_v, d.qa);
  rotate(d, d.q, T);
  rotate(d, d.k, T);
  pack_keys(d, T);
  attend(d, T);
  // From here d.qa holds the attention output instead of the normalised input, which nothing reads
  // any more.
  quantize_q8_parallel(d.pool, d.qa, d.att, D, T, D, kBlock);
  // The product is added to d.x instead of replacing it, which makes the residual connection;
  // ff_down below does the same.
  matmul_q8_parallel(d.pool, d.x, D, l.att_o, l.att_o_b, d.qa, true, nullptr, nullptr);

  norm_quantize(d, d.x, T, l.ff_norm_w, l.ff_norm_b, d.att, d.qa);
  // gelu_tile quantizes into d.qb while the ff_up product is still running, so the shape must be
  // set before that call. When the call returns, d.qb is ready for ff_down.
  d.qb.cols = F;
  d.qb.block = kBlock;
  d.qb.rows = T;
  FeedForwardTiles tiles{d.hidden, F, &d.qb};
  matmul_q8_parallel(d.pool, d.hidden, F, l.ff_up, l.ff_up_b, d.qa, false, gelu_tile, &tiles);
  matmul_q8_parallel(d.pool, d.x, D, l.ff_down, l.ff_down_b, d.qb, true, nullptr, nullptr);
}

void relu_all(Diarizer& d, float* v, size_t count) {
  const size_t piece = 4096;
  pool_run_each(d.pool, int((count + piece - 1) / piece), [&](int p, int) {
    const size_t a = size_t(p) * piece, b = std::min(count, a + piece);
    // A NaN fails the comparison and becomes 0.
    for (size_t i = a; i < b; ++i) v[i] = v[i] > 0.0f ? v[i] : 0.0f;
  });
}

// Row i of the upsampling input: quantized rows i - 1, i, i + 1 of the projection (zero
// outside the sequence), read from d.qa into d.qb.
void neighbours(Diarizer& d, uint32_t T) {
  // Copying int8 data together with its scales avoids quantizing again. It works because P is a
  // whole number of blocks, so the blocks of the three joined rows stay aligned.
  const uint32_t P = d.z.P, sb = P / kBlock;
  d.qb.cols = 3 * P;
  d.qb.block = kBlock;
  d.qb.rows = T;
  for (uint32_t i = 0; i < T; ++i) {
    for (uint32_t part = 0; part < 3; ++part) {
      int8_t* data = d.qb.data + size_t(i) * 3 * P + size_t(part) * P;
      float* scales = d.qb.scales + size_t(i) * 3 * sb + size_t(part) * sb;
      // Signed, so that row 0 with part 0 gives -1 and takes the zero branch.
      const int64_t src = int64_t(i) + int64_t(part) - 1;
      if (src < 0 || src >= int64_t(T)) {
        std::memset(data, 0, P);
        std::fill(scales, scales + sb, 0.0f);
      } else {
        std::memcpy(data, d.qa.data + size_t(src) * P, P);
        std::copy(d.qa.scales + size_t(src) * sb, d.qa.scales + size_t(src + 1) * sb, scales);
      }
    }
  }
}

}  // namespace

void network_run(Diarizer& d, uint32_t T) {
  const DiarizerWeights& w = *d.w;
  const uint32_t D = d.z.D, P = d.z.P, U = d.z.U, K = d.z.K, S = d.z.S;
  const uint32_t TU = T * U;
  pool_run_each(d.pool, int((T + 15) / 16), [&](int piece, int) {
    const uint32_t r0 = uint32_t(piece) * 16, n = std::min<uint32_t>(16, T - r0);
    // d.X is only read, because fifo_cache_update later copies the chunk's embeddings out of it.
    layer_norm(d.x + size_t(r0) * D, D, d.X + size_t(r0) * D, D, n, D, w.embed_norm_w,
               w.embed_norm_b, w.ln_eps);
  });
  for (const DiarizerLayerWeights& l : w.layers) layer_run(d, l, T);
  norm_quantize(d, d.x, T, w.final_norm_w, w.final_norm_b, d.att, d.qa);
  matmul_q8_parallel(d.pool, d.proj, P, w.proj, w.proj_b, d.qa, false, nullptr, nullptr);
  quantize_q8_parallel(d.pool, d.qa, d.proj, P, T, P, kBlock);
  neighbours(d, T);
  // Each product row holds U frames of P values side by side, so from here on d.up is read as T *
  // U rows of P.
  matmul_q8_parallel(d.pool, d.up, size_t(P) * U, w.up, w.up_b, d.qb, false, nullptr, nullptr);
  relu_all(d, d.up, size_t(TU) * P);
  quantize_q8_parallel(d.pool, d.qa, d.up, P, TU, P, kBlock);
  matmul_q8_parallel(d.pool, d.head, P, w.head_hidden, w.head_hidden_b, d.qa, false, nullptr,
                     nullptr);
  relu_all(d, d.head, size_t(TU) * P);
  quantize_q8_parallel(d.pool, d.qb, d.head, P, TU, P, kBlock);
  matmul_q8_parallel(d.pool, d.logits, S, w.head_out, w.head_out_b, d.qb, false, nullptr,
                     nullptr);
  for (uint32_t f = 0; f < TU; ++f) {
    for (uint32_t s = 0; s < K; ++s) {
      // The sigmoid 1 / (1 + e^-x) of the first K of the S outputs; the others are not read.
      const float e = exp_approx(-d.logits[size_t(f) * S + s]);
      d.prob[size_t(f) * K + s] = 1.0f / (e + 1.0f);
    }
  }
  // The speaker cache keeps one posterior row per embedding, so the U output frames are averaged:
  // with U = 2, 0.4 and 0.8 give 0.6.
  const float uf = float(U);
  for (uint32_t i = 0; i < T; ++i) {
    for (uint32_t s = 0; s < K; ++s) {
      float sum = 0;
      for (uint32_t r = 0; r < U; ++r) sum += d.prob[(size_t(i) * U + r) * K + s];
      d.post[size_t(i) * K + s] = sum / uf;
    }
  }
}

}  // namespace zelvor
