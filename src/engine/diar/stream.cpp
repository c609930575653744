// Cutting the stream into steps: pushing samples, running a chunk with its context, emitting
// its output frames and dropping samples no longer needed.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/asr/features.h"
#include "engine/diar/diarizer_state.h"
#include "engine/diar/network.h"
#include "engine/diar/speaker_cache.h"
#include "engine/kernels/drivers.h"
#include "engine/model/weights.h"
#include "engine/platform/throttle.h"
#include "zelvor/diarizer.h"

namespace zelvor {

namespace {

// Absolute sample u as the features read it: 0 outside what was received, or when not finite.
inline float sample_at(const Diarizer& d, int64_t u) {
  if (u < 0 || uint64_t(u) >= d.received || uint64_t(u) < d.base) return 0.0f;
  // base is the absolute index of samples[0]: with base 1000, sample 1004 is samples[4].
  const float v = d.samples[uint64_t(u) - d.base];
  return std::isfinite(v) ? v : 0.0f;
}

// Stacked embeddings of feature frames first..first+m-1, written as sequence rows from `row`.
uint32_t embed(Diarizer& d, uint64_t first, uint32_t m, uint32_t row) {
  const DiarizerSizes& z = d.z;
  // Frames are centred on multiples of hop, so the first ones reach back before the stream and
  // read zeros. With hop 160 and N 512, frame 10 starts at sample 1344.
  const int64_t s0 = int64_t(z.hop) * int64_t(first) - int64_t(z.N / 2);
  const size_t length = size_t(z.hop) * (m - 1) + z.N;
  const float pre = d.fw->preemph;
  // Starting from the real preceding sample makes the pre-emphasis independent of where the chunk
  // was cut.
  float previous = sample_at(d, s0 - 1);
  for (size_t i = 0; i < length; ++i) {
    const float v = sample_at(d, s0 + int64_t(i));
    const float prod = pre * previous;
    d.signal[i] = v - prod;
    previous = v;
  }
  // attend uses the first 16 * W16 floats of each thread's slice for its scores; the mel workspace
  // lies behind them.
  mel_frames(*d.fw, d.pool, d.signal, m, d.features, d.scratch + 16 * size_t(z.W16),
             z.thread_scratch);
  const uint32_t rows = (m + z.Z - 1) / z.Z;
  // Fills up the last stack with zero features: m = 20 and Z = 8 give 3 rows, with 4 zero frames
  // at the end.
  std::fill(d.features + size_t(m) * z.M, d.features + size_t(rows) * z.Z * z.M, 0.0f);
  quantize_q8_parallel(d.pool, d.qa, d.features, size_t(z.Z) * z.M, rows, z.Z * z.M, 32);
  matmul_q8_parallel(d.pool, d.X + size_t(row) * z.D, z.D, d.w->stack_w, nullptr, d.qa, false,
                     nullptr, nullptr);
  return rows;
}

// One step up to feature frame h; returns the callback's result.
int run_step(Diarizer& d, uint64_t h, bool finishing, DiarizerFrames callback, void* argument) {
  const DiarizerWeights& w = *d.w;
  const DiarizerSizes& z = d.z;
  const uint64_t d0 = d.done;
  // The window is l frames of left context, the new frames from d0 to e, and r frames of right
  // context. Near the start and end of the stream each part shrinks to what exists.
  const uint64_t e = std::min<uint64_t>(d0 + uint64_t(z.Z) * w.chunk_len, h);
  const uint64_t r = std::min<uint64_t>(uint64_t(z.Z) * w.chunk_right, h - e);
  const uint64_t l = std::min<uint64_t>(uint64_t(z.Z) * w.chunk_left, d0);
  const uint32_t m = uint32_t(l + (e - d0) + r);
  const uint32_t k = d.cache_count, g = d.fifo_count;
  const size_t D = z.D, K = z.K;
  std::memcpy(d.X, d.cache, k * D * sizeof(float));
  std::memcpy(d.X + k * D, d.fifo, g * D * sizeof(float));
  const uint32_t rows = embed(d, d0 - l, m, k + g);
  // l divides evenly, because done advances by whole chunks until the last step. The right context
  // may end in a partial stack, so it rounds up.
  const uint32_t left = uint32_t(l / z.Z), right = uint32_t((r + z.Z - 1) / z.Z);
  const uint32_t q = rows - left - right;
  const uint32_t T = k + g + rows;
  network_run(d, T);

  const uint32_t j0 = k + g + left;
  const uint64_t first = d0 * z.U / z.Z;
  uint64_t count = uint64_t(q) * z.U;
  // The last row may be partly padding, so the output is cut to the frames that the audio covers.
  // With Z 8, U 2 and h 20, 3 rows would give 6 frames, but total is 5.
  if (finishing) {
    const uint64_t total = (h * z.U + z.Z - 1) / z.Z;
    count = total > first ? std::min(count, total - first) : 0;
  }
  int stop = 0;
  // The pointer leads into d.prob, past the cache, FIFO and left context rows; the next step
  // overwrites it.
  if (count >= 1 && callback)
    stop = callback(argument, int64_t(first), int64_t(count), d.prob + size_t(j0) * z.U * K);

  // The state advances even when the callback asked to stop.
  fifo_cache_update(d, j0, q);
  d.done = e;
  // The oldest sample the next step reads: the start of its left context, less one for the
  // pre-emphasis. With hop 160, Z 8, chunk_left 1, N 512 and e 80 this is 11263. Early in the
  // stream it is negative and nothing is dropped.
  const int64_t s =
      int64_t(z.hop) * (int64_t(e) - int64_t(z.Z) * w.chunk_left) - int64_t(z.N / 2) - 1;
  if (s > int64_t(d.base)) {
    const uint64_t drop = std::min<uint64_t>(uint64_t(s) - d.base, d.held);
    std::memmove(d.samples, d.samples + drop, (d.held - drop) * sizeof(float));
    d.base += drop;
    d.held -= drop;
  }
  return stop;
}

bool step_ready(const Diarizer& d, uint64_t* h) {
  const DiarizerWeights& w = *d.w;
  const uint64_t hop = d.z.hop;
  *h = d.done + uint64_t(d.z.Z) * (w.chunk_len + w.chunk_right);
  // Asks for h whole hops and also for the full window of the last frame, which ends N / 2 samples
  // after its centre. A step before finish therefore never reads zeros past the received audio.
  const uint64_t need = std::max(hop * *h, d.z.N / 2 + hop * (*h - 1));
  return d.received >= need;
}

}  // namespace

int diarizer_push(Diarizer* d, const float* samples, uint64_t count, DiarizerFrames callback,
                  void* argument) {
  const ThrottleSetting throttle = throttle_off();
  int result = 0;
  while (count > 0) {
    // Input goes in by as much as fits, and the steps run in between free space again. If the
    // buffer is full and no step could free any, the push ends with -1.
    const uint64_t room = d->z.sample_cap - d->held;
    if (room == 0) {
      result = -1;
      break;
    }
    const uint64_t take = std::min(room, count);
    std::memcpy(d->samples + d->held, samples, take * sizeof(float));
    d->held += take;
    d->received += take;
    samples += take;
    count -= take;
    uint64_t h = 0;
    while (step_ready(*d, &h)) {
      if (run_step(*d, h, false, callback, argument) != 0) {
        result = 1;
        break;
      }
    }
    if (result) break;
  }
  throttle_restore(throttle);
  return result;
}

int diarizer_finish(Diarizer* d, DiarizerFrames callback, void* argument) {
  const ThrottleSetting throttle = throttle_off();
  int result = 0;
  // Only whole hops count as frames, so a shorter tail adds none. Windows that reach past the end
  // read zeros.
  const uint64_t h = d->received / d->z.hop;
  while (d->done < h) {
    if (run_step(*d, h, true, callback, argument) != 0) {
      result = 1;
      break;
    }
  }
  // Runs after a stop by the callback too, so frames not yet delivered are given up.
  diarizer_reset(d);
  throttle_restore(throttle);
  return result;
}

}  // namespace zelvor
