/*
 * Takes one transcription's samples to speech segments and its decoded windows to callback
 * results. Scoring feeds two segmenters from the same probabilities; one list serves planning, the
 * other statistics and gap search. Delivery stitches a window's tokens, then recovers gaps at once
 * or holds a copy until the statistics exist, and finally sorts and reports. Windows are expected
 * in order, and the stitcher, held tokens and sample buffer are shared between these steps.
 */
#include "engine/asr/transcription.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/asr/recognizer_state.h"
#include "engine/asr/window_decode.h"
#include "engine/model/model.h"
#include "engine/model/weights.h"

namespace zelvor {

// The segmenters and the planner are built from sample_rate, so that member must stay declared
// before them. frame_samples is eight hops, the span of one encoder row: a hop of 160 samples
// would give 1280.
Transcription::Transcription(Recognizer& recognizer, const AudioSource& source,
                             const TranscribeOptions& o, ResultCallback cb, void* u,
                             int64_t w, int64_t overlap)
    : r(recognizer),
      reader(source),
      pieces(recognizer.model),
      options(o),
      callback(cb),
      user(u),
      sample_rate(int(recognizer.features->sample_rate)),
      frame_samples(int(8 * recognizer.features->hop_length)),
      window(w),
      speech_a(segmenter_params(sample_rate, o.window_seconds, overlap, 0.100)),
      speech_b(segmenter_params(sample_rate, o.window_seconds, overlap, 0.032)),
      planner({w, overlap, sample_rate}),
      length_known(source.total >= 0) {}

bool Transcription::score(std::vector<float>& buffer, std::vector<float>& prob, int64_t from,
                          int64_t n) {
  // Rounds up to whole frames: 700 samples make 2 frames, and the last 324 values keep the zeros
  // assigned below.
  const size_t frames = size_t((n + int64_t(kVadSamples) - 1) / int64_t(kVadSamples));
  try {
    buffer.assign(frames * kVadSamples, 0.0f);
    prob.resize(frames);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!reader.read(from, buffer.data(), uint64_t(n))) return false;
  // Advances the detector's state, so calls must follow the input without gaps or repeats.
  if (!vad_score(*r.vad, r.weights->vad, r.pool, buffer.data(), frames, true, prob.data())) {
    return false;
  }
  for (const float p : prob) {
    speech_a.push(p);
    speech_b.push(p);
  }
  return true;
}

Outcome Transcription::call(size_t k, const std::vector<Token>& tokens, int recovered,
                            bool provisional) {
  const PlannedWindow& w = windows()[k];
  uint64_t done = 0;
  // Adds up cores rather than decoded ranges, so overlaps are not counted twice. Being computed
  // from k, the progress is the same when a window is reported a second time.
  for (size_t i = 0; i <= k; ++i) done += uint64_t(windows()[i].end - windows()[i].start);
  WindowResult res;
  res.index = k;
  res.count = length_known ? windows().size() : 0;
  res.first_sample = w.start;
  res.end_sample = w.end;
  res.tokens = tokens.data();
  res.token_count = int32_t(tokens.size());
  res.recovered = recovered;
  res.done_samples = done;
  res.total_samples = length_known ? uint64_t(stats.total) : 0;
  // Rounds to the nearest frame in integers: start 2000 with 1280 samples a frame gives 5280 /
  // 2560 = 2.
  res.start_frame = int32_t((2 * w.start + frame_samples) / (2 * int64_t(frame_samples)));
  res.provisional = provisional ? 1 : 0;
  return callback(user, &res) == 0 ? Outcome::done : Outcome::stopped;
}

// Searches the window's core, without the overlap, for gaps and decodes them again through the
// given recognizer. The samples go into the shared member `core`, so two calls on one object must
// not run at the same time.
int Transcription::recover(size_t k, std::vector<Token>& tokens, int32_t from,
                           Recognizer& decoder, int buffer) {
  const PlannedWindow& w = windows()[k];
  try {
    core.resize(size_t(w.end - w.start));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  if (!reader.read(w.start, core.data(), uint64_t(w.end - w.start))) return -1;
  const GapWindow gw{w.start, w.end, frame_samples, sample_rate};
  const std::vector<FrameGap> gaps =
      recovery->find(pieces, gw, core.data(), speech_a.done(), from, tokens);
  // Without gaps nothing is decoded and the tokens stay as they were.
  if (gaps.empty()) return 0;
  const GapDecoder decode = [&](const float* x, int64_t n, std::vector<Token>* out) {
    return window_decode(decoder, x, n, buffer, out);
  };
  return recovery->recover(gw, core.data(), gaps, decode, &tokens);
}

Outcome Transcription::deliver(size_t k, std::vector<Token>& tokens, Recognizer& decoder,
                               int buffer) {
  const PlannedWindow& w = windows()[k];
  const int32_t from =
      stitcher.stitch(pieces, {w.start, w.end, w.decode_end, frame_samples}, &tokens);
  int recovered = 0;
  bool provisional = false;
  if (options.recover_gaps) {
    if (recovery) {
      recovered = recover(k, tokens, from, decoder, buffer);
      if (recovered < 0) return Outcome::failed;
    } else {
      // The statistics come at the end: deliver now, complete later.
      try {
        held.resize(k + 1);
        // A copy, because the caller's tokens are still sorted and reported below. It is taken
        // before the sort, so the later recovery sees them just as the stitcher left them.
        held[k] = {tokens, from};
      } catch (const std::bad_alloc&) {
        return Outcome::failed;
      }
      provisional = true;
    }
  }
  std::stable_sort(tokens.begin(), tokens.end(),
                   [](const Token& a, const Token& b) { return a.frame < b.frame; });
  ++delivered;
  delivered_samples += uint64_t(w.end - w.start);
  return call(k, tokens, recovered, provisional);
}

}  // namespace zelvor
