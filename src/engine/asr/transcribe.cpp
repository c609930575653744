/*
 * Runs one transcription from the argument checks to the return code. With a known length the
 * whole input is scored for speech, planned and measured first, so gap recovery is ready before
 * decoding starts. With an unknown length, scoring, planning and decoding take turns batch by
 * batch, and a second pass over the held windows recovers gaps after the end. Both paths share the
 * Transcription object and report an Outcome, which becomes 0 for done, 1 for stopped by the
 * callback and -1 for failure.
 */
#include <algorithm>
#include <cmath>
#include <new>

#include "engine/asr/lane_choice.h"
#include "engine/asr/recognizer_state.h"
#include "engine/asr/transcription.h"
#include "engine/model/weights.h"
#include "engine/platform/thread_pool.h"
#include "engine/platform/throttle.h"

namespace zelvor {

namespace {

// The whole input through the voice detector, then the plan and its statistics.
bool plan_known(Transcription& t, int64_t length) {
  std::vector<float> buffer, prob;
  const int64_t batch = int64_t(pool_batch(t.r.pool)) * int64_t(kVadSamples);
  // Batches are whole detector frames, so a partial frame, which gets zero-padded, can occur only
  // at the end of the input. They go in order because the detector carries state from one to the
  // next.
  for (int64_t pos = 0; pos < length; pos += batch) {
    if (!t.score(buffer, prob, pos, std::min(batch, length - pos))) return false;
  }
  // The segmenters must be finished before planning, since the planner is told the input has ended
  // and plans on the final segment list.
  t.speech_a.finish(length);
  t.speech_b.finish(length);
  return t.planner.advance(t.speech_b.done(), length, true, t.reader);
}

bool ready_for(Recognizer& r, const std::vector<PlannedWindow>& windows) {
  int64_t longest = 0;
  // Measures up to decode_end, not end, because the overlap behind the core is encoded too.
  for (const PlannedWindow& w : windows) longest = std::max(longest, w.decode_end - w.start);
  const uint32_t frames = uint32_t(longest / int64_t(r.features->hop_length));
  return area_reserve(r.area, *r.features, *r.weights, frames, pool_threads(r.pool));
}

Outcome transcribe_known(Transcription& t, int64_t length) {
  if (!plan_known(t, length)) return Outcome::failed;
  const auto& windows = t.windows();
  if (windows.empty()) return Outcome::done;
  if (!plan_statistics(windows, t.speech_a.done(), t.window, t.reader, &t.stats)) {
    return Outcome::failed;
  }
  // Must come before decoding: delivery takes an empty recovery to mean that the statistics are
  // still to come and marks its results provisional.
  t.recovery.emplace(t.stats.speech_power, t.stats.gap_budget);
  if (!ready_for(t.r, windows)) return Outcome::failed;
  if (t.r.lane_count > 1 && windows.size() > 1) {
    std::vector<int64_t> lengths;
    for (const PlannedWindow& w : windows) lengths.push_back(w.decode_end - w.start);
    // The choice rests on the decoded lengths; if it comes out at one lane, the pipeline below
    // does the work.
    const int n = choose_lanes(lengths, t.r.lane_count);
    if (n > 1) return decode_in_lanes(t, n);
  }
  return decode_windows(t, 0, windows.size());
}

// Input of unknown length: windows are planned and decoded as the voice detector gets to
// them; with gap recovery they are delivered provisionally and again once the statistics of
// the whole input are known.
Outcome transcribe_streaming(Transcription& t) {
  std::vector<float> buffer, prob;
  const int64_t batch = int64_t(pool_batch(t.r.pool)) * int64_t(kVadSamples);
  int64_t pos = 0;
  size_t decoded = 0;
  for (bool ended = false; !ended;) {
    const int64_t want = pos + batch;
    // Asks for one batch beyond pos; getting less means the input has ended. With pos 1024, a
    // batch of 1024 and 1500 samples available, the last n is 476. When the input ends exactly at
    // pos, n is 0 and scoring is skipped, but the segmenters are still finished.
    const int64_t have = t.reader.available(want);
    if (have < pos) return Outcome::failed;
    ended = have < want;
    const int64_t n = ended ? have - pos : batch;
    if (n > 0 && !t.score(buffer, prob, pos, n)) return Outcome::failed;
    pos += n;
    if (ended) {
      t.speech_a.finish(pos);
      t.speech_b.finish(pos);
    }
    if (!t.planner.advance(t.speech_b.done(), ended ? pos : have, ended, t.reader)) {
      return Outcome::failed;
    }
    // The planner appends at the back, so `decoded` splits the list into delivered and new
    // windows.
    const size_t planned = t.windows().size();
    if (planned > decoded) {
      if (!ready_for(t.r, t.windows())) return Outcome::failed;
      const Outcome o = decode_windows(t, decoded, planned);
      if (o != Outcome::done) return o;
      decoded = planned;
    }
  }
  if (!t.options.recover_gaps || t.windows().empty()) return Outcome::done;
  if (!plan_statistics(t.windows(), t.speech_a.done(), t.window, t.reader, &t.stats)) {
    return Outcome::failed;
  }
  t.recovery.emplace(t.stats.speech_power, t.stats.gap_budget);
  // The held tokens are already stitched, so this pass goes straight to gap recovery and calls
  // back with the same window index, this time not provisional.
  for (size_t k = 0; k < t.held.size(); ++k) {
    std::vector<Token>& tokens = t.held[k].tokens;
    const int recovered = t.recover(k, tokens, t.held[k].from, t.r, 0);
    if (recovered < 0) return Outcome::failed;
    // Puts recovered tokens in their place by frame; a stable sort keeps the order of tokens that
    // share a frame.
    std::stable_sort(tokens.begin(), tokens.end(),
                     [](const Token& a, const Token& b) { return a.frame < b.frame; });
    const Outcome o = t.call(k, tokens, recovered, false);
    if (o != Outcome::done) return o;
  }
  return Outcome::done;
}

}  // namespace

int recognizer_transcribe(Recognizer* r, const AudioSource* source,
                          const TranscribeOptions* options, ResultCallback callback,
                          void* user) {
  if (!r || !source || !callback) return -1;
  if (source->total == 0) return 0;
  // A negative total means an unknown length, which can be handled only by asking the source what
  // is available.
  if (source->total < 0 && !source->available) return -1;
  const TranscribeOptions o = options ? *options : TranscribeOptions{};
  const int sr = int(r->features->sample_rate);
  const double w = o.window_seconds * sr;
  // Written as a negation so that NaN is refused as well. The upper bound keeps the rounding below
  // within int64_t.
  if (!(w >= sr) || w > 1e15) return -1;
  const int64_t window = int64_t(std::llround(w));
  const int64_t overlap = plan_overlap(sr, window, o.overlap != 0);
  if (!r->vad) r->vad.reset(new (std::nothrow) VadState);
  if (!r->vad) return -1;
  // The detector state stays with the recognizer between calls, so the previous input's state has
  // to be cleared.
  vad_reset(*r->vad);
  const ThrottleSetting throttle = throttle_off();
  Outcome outcome = Outcome::failed;
  try {
    Transcription t(*r, *source, o, callback, user, window, overlap);
    outcome = source->total > 0 ? transcribe_known(t, source->total) : transcribe_streaming(t);
  } catch (const std::bad_alloc&) {
    outcome = Outcome::failed;
  }
  // Reached after an allocation failure too, since that is caught above.
  throttle_restore(throttle);
  return outcome == Outcome::done ? 0 : outcome == Outcome::stopped ? 1 : -1;
}

}  // namespace zelvor
