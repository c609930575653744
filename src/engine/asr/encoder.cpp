/*
 * Runs the conformer layers over the features in the working area and projects the result for the
 * decoder. Positions and subsampling come first, then each layer updates `a.x` in place through
 * feed-forward, attention, convolution, a second feed-forward and a closing norm. The stages share
 * the area's buffers, above all `a.qa`, which each one overwrites, so they must run one after
 * another. A long window may also time its layers under two thread counts and keep the faster. The
 * area must already be reserved for the window.
 */
#include "engine/asr/encoder.h"

#include <algorithm>

#include "engine/asr/attention.h"
#include "engine/asr/positions.h"
#include "engine/asr/recognizer_state.h"
#include "engine/asr/subsampling.h"
#include "engine/kernels/drivers.h"
#include "engine/model/weights.h"
#include "engine/platform/clock.h"
#include "engine/platform/thread_pool.h"

namespace zelvor {

namespace {

constexpr uint32_t kRowsPerPiece = 16;

// Normalises rows in pool pieces of 16. `out` may equal `in`, as the closing norm of a layer does.
void norm_rows(Recognizer& r, float* out, const float* in, uint32_t t8, const float* gain,
               const float* bias) {
  const uint32_t D = r.weights->d_model;
  const float eps = r.weights->ln_eps;
  pool_run_each(r.pool, int((t8 + kRowsPerPiece - 1) / kRowsPerPiece), [&](int piece, int) {
    const uint32_t i0 = uint32_t(piece) * kRowsPerPiece;
    const uint32_t n = std::min(kRowsPerPiece, t8 - i0);
    layer_norm(out + size_t(i0) * D, D, in + size_t(i0) * D, D, n, D, gain, bias, eps);
  });
}

struct HiddenTiles {
  float* hidden;
  uint32_t cols;
  const Q8Rows* q;
};

// SiLU and quantizing of each finished tile of the feed-forward's hidden layer, in cache.
void silu_and_quantize(void* arg, uint32_t c0, uint32_t n_cols, uint32_t r0, uint32_t n_rows,
                       int) {
  // Runs inside the matrix product, once per finished tile, and turns the tile's columns into
  // their part of `a.qb`.
  const HiddenTiles& t = *static_cast<const HiddenTiles*>(arg);
  for (uint32_t i = r0; i < r0 + n_rows; ++i) {
    float* row = t.hidden + size_t(i) * t.cols + c0;
    silu(row, n_cols);
    quantize_q8_row(*t.q, i, c0, n_cols, row);
  }
}

// Adds down(SiLU(up(norm(x)))) to `a.x`, with no scale factor applied here.
void feed_forward(Recognizer& r, uint32_t t8, const float* gain, const float* bias,
                  const Q8Matrix& up, const Q8Matrix& down) {
  EncoderArea& a = r.area;
  const uint32_t D = r.weights->d_model, F = r.weights->ff_dim;
  norm_rows(r, a.norm, a.x, t8, gain, bias);
  quantize_q8_parallel(r.pool, a.qa, a.norm, D, t8, D, 32);
  // The shape is set by hand and before the product, because the tile callback fills `a.qb` while
  // the product runs.
  a.qb.cols = F;
  a.qb.block = 32;
  a.qb.rows = t8;
  HiddenTiles tiles{a.hidden, F, &a.qb};
  matmul_q8_parallel(r.pool, a.hidden, F, up, nullptr, a.qa, false, silu_and_quantize, &tiles);
  matmul_q8_parallel(r.pool, a.x, D, down, nullptr, a.qb, true, nullptr, nullptr);
}

// The first product yields 2D columns, which the GLU gates down to D in `a.q`. The depthwise
// result goes to `a.ctx`, and the last product adds to `a.x`. Attention uses `a.q` and `a.ctx`
// too, so it must have finished.
void convolution(Recognizer& r, const EncoderLayerWeights& l, uint32_t t8) {
  EncoderArea& a = r.area;
  const uint32_t D = r.weights->d_model, K = r.weights->conv_kernel;
  norm_rows(r, a.norm, a.x, t8, l.conv_norm_w, l.conv_norm_b);
  quantize_q8_parallel(r.pool, a.qa, a.norm, D, t8, D, 32);
  matmul_q8_parallel(r.pool, a.hidden, 2 * D, l.conv_pw1, nullptr, a.qa, false, nullptr,
                     nullptr);
  pool_run_each(r.pool, int((t8 + kRowsPerPiece - 1) / kRowsPerPiece), [&](int piece, int) {
    const uint32_t i0 = uint32_t(piece) * kRowsPerPiece;
    glu(a.q + size_t(i0) * D, D, a.hidden + size_t(i0) * 2 * D, 2 * D,
        std::min(kRowsPerPiece, t8 - i0), D);
  });
  constexpr uint32_t kChannels = 64;
  // Split by channels and not by rows, since the kernel runs along time and each piece needs all
  // t8 rows. D = 1000 gives 16 pieces, the last of 40 channels.
  pool_run_each(r.pool, int((D + kChannels - 1) / kChannels), [&](int piece, int) {
    const uint32_t c0 = uint32_t(piece) * kChannels, n = std::min(kChannels, D - c0);
    dwconv_silu(a.ctx + c0, D, a.q + c0, D, t8, n, l.conv_dw + size_t(c0) * K, l.conv_dw_b + c0,
                K);
  });
  quantize_q8_parallel(r.pool, a.qa, a.ctx, D, t8, D, 32);
  matmul_q8_parallel(r.pool, a.x, D, l.conv_pw2, nullptr, a.qa, true, nullptr, nullptr);
}

void layer_run(Recognizer& r, const EncoderLayerWeights& l, uint32_t t8) {
  EncoderArea& a = r.area;
  const uint32_t D = r.weights->d_model;
  feed_forward(r, t8, l.ff1_norm_w, l.ff1_norm_b, l.ff1_up, l.ff1_down);
  norm_rows(r, a.norm, a.x, t8, l.att_norm_w, l.att_norm_b);
  // attention_run reads its input from `a.qa`, so this has to come right before it.
  quantize_q8_parallel(r.pool, a.qa, a.norm, D, t8, D, 32);
  attention_run(r, l, t8);
  convolution(r, l, t8);
  feed_forward(r, t8, l.ff2_norm_w, l.ff2_norm_b, l.ff2_up, l.ff2_down);
  norm_rows(r, a.x, a.x, t8, l.out_norm_w, l.out_norm_b);
}

}  // namespace

double calibration_median(std::vector<double> t) {
  if (t.empty()) return 0;
  std::sort(t.begin(), t.end());
  const size_t n = t.size();
  // For an odd count both indices are the same; {1, 2, 4, 9} gives (4 + 2) / 2 = 3.
  return (t[n / 2] + t[(n - 1) / 2]) / 2;
}

uint32_t encoder_run(Recognizer& r, uint32_t T) {
  const RecognizerWeights& w = *r.weights;
  if (w.encoder_coreml || T == 0) return 0;
  EncoderArea& a = r.area;
  const uint32_t D = w.d_model;
  // Taken from this window's T, since the area's own shape may be that of a longer window.
  const uint32_t t8 = area_shape(T, 1).t8;
  positions_compute(r.pool, w.pos_freq, D, t8, a.pos_table);
  quantize_q8_parallel(r.pool, a.qpos, a.pos_table, D, 2 * t8 - 1, D, 32);
  subsampling_run(r, T, t8);

  uint32_t timed = 0;  // layers run under calibration
  if (r.calibration_left > 0 && T + 1 > 793 && w.n_layers > 7) {
    // Only the qualifying window that brings the counter to 0 is timed. Rounding down to a
    // multiple of 4 gives both thread counts equally many layers: 17 layers give 16 timed, 8 for
    // each.
    if (--r.calibration_left == 0) timed = std::min<uint32_t>(w.n_layers, 64) / 4 * 4;
  }
  std::vector<double> first, second;
  if (timed > 0) pool_wait_posted(r.pool);
  for (uint32_t i = 0; i < w.n_layers; ++i) {
    if (i < timed) {
      // Layers alternate in pairs: 0 and 1 run with `threads`, 2 and 3 with `second_threads`, and
      // so on.
      const bool use_second = (i / 2) % 2 == 1;
      if (i % 2 == 0) pool_set_active(r.pool, use_second ? r.second_threads : r.threads);
      const double start = now_seconds();
      layer_run(r, w.layers[i], t8);
      (use_second ? second : first).push_back(now_seconds() - start);
      if (i + 1 == timed) {
        // A tie keeps the current count. The pool is then set to the winner, as the last timed
        // pair ran with the second count.
        if (calibration_median(second) < calibration_median(first)) r.threads = r.second_threads;
        pool_set_active(r.pool, r.threads);
      }
    } else {
      layer_run(r, w.layers[i], t8);
    }
  }
  return t8;
}

void encoder_project(Recognizer& r, uint32_t t8, float* out) {
  const RecognizerWeights& w = *r.weights;
  EncoderArea& a = r.area;
  // Each row is quantized as a single block here, unlike the blocks of 32 within the layers. This
  // overwrites `a.qa`.
  quantize_q8_parallel(r.pool, a.qa, a.x, w.d_model, t8, w.d_model, w.d_model);
  matmul_q8_parallel(r.pool, out, w.joint_hidden, w.joint_enc, w.joint_enc_b, a.qa, false,
                     nullptr, nullptr);
}

}  // namespace zelvor
