/*
 * Turns encoder projections into tokens by greedy search. For each step the current frame's row is
 * added to the prediction network's output, and the joint product scores tokens and durations
 * together. A blank only moves the frame on, while a token is stored, fed back through the LSTM
 * layers and moves on by its duration. The vectors in DecoderState are scratch shared by these
 * steps, so one state serves one decode at a time.
 */
#include "engine/asr/decoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/kernels/drivers.h"
#include "engine/model/weights.h"
#include "engine/platform/thread_pool.h"

namespace zelvor {

namespace {

constexpr uint32_t kPoolRows = 2048;

// Each run overwrites the shared `qdata` and `qscale`, with the whole input vector quantized as
// one block. The pool is used only for matrices of at least kPoolRows rows.
struct Products {
  DecoderState& d;
  ThreadPool* pool;  // null: everything on the calling thread

  // out = v (n floats) times m, plus bias, or plus out when accumulating.
  void run(float* out, const Q8Matrix& m, const float* bias, const float* v, uint32_t n,
           bool accumulate) {
    Q8Rows q;
    q.data = d.qdata.data();
    q.scales = d.qscale.data();
    q.cols = n;
    q.block = n;
    q.rows = 1;
    quantize_q8(q, v, n);
    if (pool && m.rows >= kPoolRows) {
      matmul_q8_parallel(pool, out, m.rows, m, bias, q, accumulate, nullptr, nullptr);
    } else {
      matmul_q8(out, m.rows, m.data, m.scales, bias, m.rows, q, accumulate);
    }
  }
};

void prediction_step(DecoderState& d, const RecognizerWeights& w, Products& p, uint32_t token) {
  const uint32_t H = w.pred_hidden;
  std::memcpy(d.x.data(), w.dec_embed + size_t(token) * H, H * sizeof(float));
  for (uint32_t i = 0; i < w.pred_layers; ++i) {
    float* h = d.h.data() + size_t(i) * H;
    float* c = d.c.data() + size_t(i) * H;
    p.run(d.gates.data(), w.lstm[i].wx, w.lstm[i].b, d.x.data(), H, false);
    // Adds the recurrent part to the gates, so it must follow the input product, which overwrites
    // them.
    p.run(d.gates.data(), w.lstm[i].wh, nullptr, h, H, true);
    lstm_cell(h, c, d.gates.data(), H);
    std::memcpy(d.x.data(), h, H * sizeof(float));
  }
  p.run(d.pred.data(), w.joint_pred, w.joint_pred_b, d.x.data(), H, false);
}

// Index of the largest of v[0..n); the lowest index on ties.
uint32_t arg_max(const float* v, uint32_t n) {
  uint32_t best = 0;
  for (uint32_t i = 1; i < n; ++i) {
    if (v[i] > v[best]) best = i;
  }
  return best;
}

}  // namespace

bool decoder_init(DecoderState& d, const RecognizerWeights& w) {
  try {
    const size_t H = w.pred_hidden, J = w.joint_hidden;
    d.h.assign(w.pred_layers * H, 0.0f);
    d.c.assign(w.pred_layers * H, 0.0f);
    d.gates.assign(4 * H, 0.0f);
    d.x.assign(H, 0.0f);
    d.pred.assign(J, 0.0f);
    d.hid.assign(J, 0.0f);
    d.logits.assign(w.joint_rows, 0.0f);
    // The products here take inputs of H or J floats, so the quantizing buffers fit the larger.
    const size_t widest = std::max(H, J);
    d.qdata.assign(widest, 0);
    d.qscale.assign(widest / 32 + 1, 0.0f);
    d.tokens.reserve(256);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

int64_t decoder_run(DecoderState& d, const RecognizerWeights& w, ThreadPool* pool, int threads,
                    uint32_t t8, const float* enc, bool use_pool) {
  d.token_count = 0;
  if (t8 == 0) return 0;
  const int restore = pool ? pool_active(pool) : 1;
  if (use_pool && pool) pool_set_active(pool, std::min(threads, 4));
  Products p{d, use_pool ? pool : nullptr};
  const uint32_t V = w.vocab, J = w.joint_hidden, T = w.n_durations;
  std::fill(d.h.begin(), d.h.end(), 0.0f);
  std::fill(d.c.begin(), d.c.end(), 0.0f);
  // Index V is the blank; its embedding row starts the search, so the table needs V + 1 rows.
  prediction_step(d, w, p, V);
  uint32_t f = 0;
  int64_t g = -1;
  uint32_t e = 0;
  bool failed = false;
  for (;;) {
    const float* row = enc + size_t(f) * J;
    for (uint32_t j = 0; j < J; ++j) {
      const float v = row[j] + d.pred[j];
      d.hid[j] = v > 0 ? v : 0.0f;
    }
    p.run(d.logits.data(), w.joint_out, w.joint_out_b, d.hid.data(), J, false);
    const uint32_t k = arg_max(d.logits.data(), V + 1);
    // The logits hold V + 1 token scores followed by T duration scores.
    const uint32_t dur = w.durations[arg_max(d.logits.data() + V + 1, T)];
    if (k == V) {
      // A blank must advance, or the same scores would come up forever: at f = 7, duration 0 leads
      // to 8 and duration 4 to 11. The LSTM state stays as it is.
      const uint32_t next = f + (dur == 0 ? 1 : dur);
      if (next >= t8) break;
      f = next;
      continue;
    }
    // `tokens.size()` is the room kept from earlier windows, not the count; only the first
    // `token_count` entries belong to this one.
    if (d.token_count == d.tokens.size()) {
      try {
        d.tokens.resize(d.tokens.empty() ? 256 : d.tokens.size() * 2);
      } catch (const std::bad_alloc&) {
        // Leaves the loop instead of returning, so that the pool's active count is still restored.
        failed = true;
        break;
      }
    }
    d.tokens[d.token_count++] = {k, int32_t(f), int32_t(dur)};
    prediction_step(d, w, p, k);
    // e counts the tokens emitted at frame f, and g is the frame of the previous token.
    e = g == int64_t(f) ? e + 1 : 1;
    uint64_t next = uint64_t(f) + dur;
    // Caps zero-duration tokens at one frame: with max_symbols = 10, the tenth moves to f + 1.
    if (dur == 0 && e >= w.max_symbols) next = f + 1;
    if (next >= t8) break;
    g = f;
    f = uint32_t(next);
  }
  if (use_pool && pool) pool_set_active(pool, restore);
  return failed ? -1 : int64_t(d.token_count);
}

}  // namespace zelvor
