/*
 * Computes speech probabilities in two stages. The front end (spectra, four convolutions and the
 * LSTM's input product) handles pieces of 32 frames that do not depend on each other, so they may
 * run in parallel. The LSTM and the output then run frame by frame on the calling thread, because
 * each step needs the state left by the one before. That state and the last 64 samples carry over
 * between calls, so batches must come in input order, with a reset before a new input.
 */
#include "engine/asr/vad_network.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/kernels/kernels.h"
#include "engine/model/weights.h"
#include "engine/platform/thread_pool.h"

namespace zelvor {

namespace {

constexpr size_t kPiece = 32;
constexpr size_t kBins = 129;
// 64 samples of context, the frame's 512 and 64 mirrored ones.
constexpr size_t kInput = 640;
// Per-thread piece buffers: inputs, FFT scratch, magnitudes, conv1..conv4 outputs.
constexpr size_t kMag = 4 * kBins, kC1 = 4 * 128, kC2 = 2 * 64, kC3 = 64, kC4 = 128;
// Comes to 256 + 32 * 1988 = 63872 floats per thread. front_end carves up the same layout, so both
// must change together.
constexpr size_t kScratch = 256 + kPiece * (kInput + kMag + kC1 + kC2 + kC3 + kC4);

// One NaN or infinity would stay in the LSTM state for the rest of the input, so non-finite
// samples become 0. The limit keeps the spectra's squares within float range.
inline float tame(float v) {
  if (!std::isfinite(v)) return 0.0f;
  return std::min(std::max(v, -1e6f), 1e6f);
}

// conv over positions with "same" padding: output o at input positions stride*o - 1 + tap,
// edge taps left out. in: per frame `positions` rows of `cin`; out: per frame rows of `cout`.
void conv(const float* in, size_t in_frame, size_t positions, size_t cin, int stride,
          const float* panels, const float* bias, size_t cout, size_t out_positions, float* out,
          size_t out_frame, size_t frames) {
  const size_t stride_rows = 3 * cin;  // panel stride: all taps of the input
  for (size_t o = 0; o < out_positions; ++o) {
    const long first = long(stride) * long(o) - 1;
    // Clips the three taps to existing rows. With stride 2 and 4 positions, output 0 would start
    // at row -1, so it uses rows 0 and 1 with taps 1 and 2; output 1 uses rows 1 to 3.
    const long lo = std::max(first, 0L), hi = std::min(first + 3, long(positions));
    const size_t tap0 = size_t(lo - first);
    // The panel pointer skips the weights of the missing taps, while the panel stride still spans
    // all three.
    matmul_f32(out + o * cout, out_frame, panels + tap0 * cin * 16, stride_rows, uint32_t(cout),
               uint32_t(size_t(hi - lo) * cin), in + size_t(lo) * cin, in_frame,
               uint32_t(frames), bias, 0, true);
  }
}

// Steps up to the LSTM's input product for frames [0, n) of `samples`, whose first context is
// `context`; writes 512 input gates per frame.
void front_end(const VadWeights& w, const float* samples, size_t n, const float* context,
               float* scratch, float* gx) {
  float* fft = scratch;
  float* inputs = fft + 256;
  float* mag = inputs + kPiece * kInput;
  float* c1 = mag + kPiece * kMag;
  float* c2 = c1 + kPiece * kC1;
  float* c3 = c2 + kPiece * kC2;
  float* c4 = c3 + kPiece * kC3;
  // All the piece's spectra in one call, so the vector builds get whole groups of frames.
  const float* frames[4 * kPiece];
  for (size_t f = 0; f < n; ++f) {
    const float* frame = samples + f * kVadSamples;
    float* input = inputs + f * kInput;
    for (size_t i = 0; i < kVadContext; ++i) {
      // The piece's first frame takes its context from the caller, already tamed; later frames
      // look back into the samples before them.
      input[i] = f == 0 ? context[i] : tame(frame[long(i) - long(kVadContext)]);
    }
    for (size_t i = 0; i < kVadSamples; ++i) input[kVadContext + i] = tame(frame[i]);
    // Mirrors the end without repeating the last sample: 576 copies 574, and 639 copies 511.
    for (size_t k = 0; k < 64; ++k) input[576 + k] = input[574 - k];
    // Four overlapping stretches of 256, the last from 384 to 640, just the end of the input row.
    for (size_t j = 0; j < 4; ++j) frames[4 * f + j] = input + 128 * j;
  }
  power_spectrum(mag, kBins, frames, uint32_t(4 * n), w.plan, fft);
  for (size_t i = 0; i < n * kMag; ++i) mag[i] = std::sqrt(mag[i]);
  // The positions shrink from 4 to 4, 2, 1 and 1 through the four layers, which leaves one row of
  // 128 per frame.
  conv(mag, kMag, 4, kBins, 1, w.conv1_w, w.conv1_b, 128, 4, c1, kC1, n);
  conv(c1, kC1, 4, 128, 2, w.conv2_w, w.conv2_b, 64, 2, c2, kC2, n);
  conv(c2, kC2, 2, 64, 2, w.conv3_w, w.conv3_b, 64, 1, c3, kC3, n);
  conv(c3, kC3, 1, 64, 1, w.conv4_w, w.conv4_b, 128, 1, c4, kC4, n);
  // The bias goes in here, so the recurrent step needs just this row and its own product.
  matmul_f32(gx, 512, w.lstm_wx, 128, 512, 128, c4, kC4, uint32_t(n), w.lstm_b, 0, false);
}

}  // namespace

void vad_reset(VadState& s) {
  std::memset(s.h, 0, sizeof s.h);
  std::memset(s.c, 0, sizeof s.c);
  std::memset(s.context, 0, sizeof s.context);
}

bool vad_score(VadState& s, const VadWeights& w, ThreadPool* pool, const float* samples,
               size_t frames, bool parallel, float* prob) {
  if (frames == 0) return true;
  parallel = parallel && pool;
  const int threads = parallel ? pool_threads(pool) : 1;
  try {
    // The buffers grow before the pieces start, since resizing could move memory that other
    // threads are writing to.
    if (s.gx.size() < frames * 512) s.gx.resize(frames * 512);
    if (s.scratch_threads < threads) {
      s.scratch.resize(size_t(threads) * kScratch);
      s.scratch_threads = threads;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Rounds up: 70 frames make 3 pieces, the last with 6 frames.
  const size_t pieces = (frames + kPiece - 1) / kPiece;
  auto piece_run = [&](int piece, int thread) {
    const size_t f0 = size_t(piece) * kPiece, n = std::min(kPiece, frames - f0);
    float ctx[kVadContext];
    for (size_t i = 0; i < kVadContext; ++i) {
      // Tamed like the samples inside a piece, so a frame gets the same context wherever the piece
      // boundaries fall.
      ctx[i] = f0 == 0 ? s.context[i] : tame(samples[f0 * kVadSamples - kVadContext + i]);
    }
    front_end(w, samples + f0 * kVadSamples, n, ctx, s.scratch.data() + size_t(thread) * kScratch,
              s.gx.data() + f0 * 512);
  };
  if (parallel && frames > kPiece && pool_active(pool) > 1) {
    pool_run_each(pool, int(pieces), piece_run);
  } else {
    for (size_t p = 0; p < pieces; ++p) piece_run(int(p), 0);
  }
  float gates[512];
  for (size_t f = 0; f < frames; ++f) {
    // The frame's input product is passed as the bias, which adds it to the recurrent product in
    // one call.
    matmul_f32(gates, 512, w.lstm_wh, 128, 512, 128, s.h, 128, 1, s.gx.data() + f * 512, 0,
               false);
    lstm_cell(s.h, s.c, gates, 128);
    float sum = 0;
    // Negative outputs count as zero in the weighted sum.
    for (size_t j = 0; j < 128; ++j) sum = std::fma(w.head_w[j], s.h[j] > 0 ? s.h[j] : 0.0f, sum);
    prob[f] = 1.0f / (exp_approx(-(w.head_b[0] + sum)) + 1.0f);
  }
  // Keeps the tail of the batch as context for the next call. It is tamed here because front_end
  // copies the context as it is.
  for (size_t i = 0; i < kVadContext; ++i) {
    s.context[i] = tame(samples[frames * kVadSamples - kVadContext + i]);
  }
  return true;
}

}  // namespace zelvor
