// From probabilities to speakers: turns for the whole file, and the speaker of each segment.
#include <algorithm>
#include <vector>

#include "engine/model/model.h"
#include "zelvor/diarizer.h"

namespace zelvor {

namespace {

// Rounds up only for a >= 0 and b > 0, so callers clamp negative times first.
int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

}  // namespace

// Each run of frames above 0.5 becomes one turn: with a step of 1280, frames 3 to 5 give samples
// 3840 to 7680, end excluded. Speakers are scanned separately, so turns may overlap. If every
// second frame is active, turns needs room for K * ceil(frames / 2) entries.
size_t diarizer_turns(const Model* model, const float* prob, uint64_t frames,
                      SpeakerTurn* turns) {
  const uint32_t K = diarizer_speakers(model);
  const int64_t step = diarizer_frame_samples(model);
  size_t written = 0;
  for (uint32_t s = 0; s < K; ++s) {
    uint64_t f = 0;
    while (f < frames) {
      // Written as a negation so that a NaN counts as inactive.
      if (!(prob[f * K + s] > 0.5f)) {
        ++f;
        continue;
      }
      const uint64_t first = f;
      while (f < frames && prob[f * K + s] > 0.5f) ++f;
      turns[written++] = {int64_t(first) * step, int64_t(f) * step, int32_t(s)};
    }
  }
  std::sort(turns, turns + written, [](const SpeakerTurn& a, const SpeakerTurn& b) {
    return a.start != b.start ? a.start < b.start : a.speaker < b.speaker;
  });
  return written;
}

void diarizer_assign(const Model* model, const float* prob, uint64_t frames, uint32_t unit,
                     const SpeakerSegment* segments, size_t count, int32_t* speakers) {
  const uint32_t K = diarizer_speakers(model);
  const int64_t step = diarizer_frame_samples(model);
  if (count == 0) return;
  if (frames == 0 || K <= 1 || unit == 0 || step == 0) {
    std::fill(speakers, speakers + count, 0);
    return;
  }
  const int64_t u = unit, n = int64_t(frames);
  // Number of units up to the one in which the last frame starts.
  const int64_t G = step * (n - 1) / u + 1;
  std::vector<float> totals(K);
  for (size_t i = 0; i < count; ++i) {
    // With u = 100, a segment from 250 to 480 gives a = 2 and b = 5, so units 1 to 4 are used,
    // samples 100 to 499.
    int64_t a = std::max<int64_t>(segments[i].start, 0) / u;
    int64_t b = ceil_div(std::max<int64_t>(segments[i].end, 0), u);
    b = std::max(b, a + 1);
    a = std::max<int64_t>(a, 1);
    b = std::min(b, G);
    int64_t j0 = a - 1, j1 = b - 1;
    // A segment that starts after the last unit is judged by that unit alone.
    if (a > b) j0 = j1 = G - 1;
    std::fill(totals.begin(), totals.end(), 0.0f);
    for (int64_t j = j0; j <= j1; ++j) {
      // A frame belongs to the unit in which it starts. Averaging within each unit first gives
      // units equal weight even when their frame counts differ.
      const int64_t f0 = ceil_div(j * u, step);
      const int64_t f1 = std::min(ceil_div((j + 1) * u, step), n);
      if (f1 <= f0) continue;  // a unit shorter than a frame may cover none
      for (uint32_t s = 0; s < K; ++s) {
        float sum = 0;
        for (int64_t f = f0; f < f1; ++f) sum += prob[f * K + s];
        totals[s] += sum / float(f1 - f0);
      }
    }
    const float used = float(j1 - j0 + 1);
    int32_t best = 0;
    float best_value = totals[0] / used;
    for (uint32_t s = 1; s < K; ++s) {
      const float v = totals[s] / used;
      // On a tie the lower speaker index wins.
      if (v > best_value) {
        best = int32_t(s);
        best_value = v;
      }
    }
    speakers[i] = best;
  }
}

}  // namespace zelvor
