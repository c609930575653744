/*
 * Packs speech segments greedily into windows of at most W samples, cutting in the pauses between
 * them, and adds windows for loud stretches the segments leave uncovered. Planning can resume: a
 * window whose end is still undecided leaves the planner's position alone, and the next call with
 * more input tries it again. The windows come out in input order, which the gap checks between
 * them rely on. The statistics are taken over the finished plan.
 */
#include "engine/asr/window_plan.h"

#include <algorithm>
#include <vector>

#include "engine/asr/audio_energy.h"

namespace zelvor {

int64_t plan_overlap(int sample_rate, int64_t window, bool overlap_on) {
  const int64_t o = 2 * int64_t(sample_rate);
  // At 16 kHz the overlap is 32000 samples and needs a window of at least 128000, or 8 s.
  return overlap_on && window >= 4 * o ? o : 0;
}

bool WindowPlanner::segment_end(const SegmentList& s, size_t k, int64_t known, bool ended,
                                int64_t* end, int64_t* overlap) const {
  const bool last = k + 1 >= s.size();
  // The cut depends on where the next segment starts or the input ends, and neither is known yet.
  if (last && !ended) return false;
  const int64_t length = known;
  const int64_t next = last ? length : s[k + 1].start;
  // A pause under 2 s is split in the middle. After a longer one the window keeps 1 s, so a 3 s
  // pause leaves 1 s between the two windows.
  const int64_t gap = next - s[k].end;
  const int64_t half = c_.sample_rate;  // 1 s; the gap rule works in halves of 2 s
  *end = s[k].end + (gap < 2 * half ? gap / 2 : half);
  *overlap = 0;
  if (!last && gap < c_.sample_rate) {
    const int64_t room = length - *end;
    // Before the end the length is unknown; the overlap is known once O samples lie beyond.
    if (!ended && room < c_.overlap) return false;
    *overlap = std::min(room, c_.overlap);
  }
  return true;
}

bool WindowPlanner::advance(const SegmentList& s, int64_t known, bool ended,
                            const SampleReader& reader) {
  if (finished_) return true;
  const int64_t W = c_.window;
  if (!ended && known <= W) return true;  // might still be a single window
  // An input that fits is decoded whole, silence included, provided it has speech. Without speech,
  // the gap check at the end decides.
  if (ended && known <= W && !s.empty()) {
    windows_.push_back({0, known, known});
    finished_ = true;
    return true;
  }
  const int64_t one_s = c_.sample_rate;
  while (next_segment_ < s.size()) {
    const size_t g = next_segment_;
    const int64_t before = g == 0 ? 0 : s[g - 1].end;
    const int64_t lead = s[g].start - before;
    int64_t start = s[g].start - (lead < 2 * one_s ? lead / 2 : one_s);
    int64_t end = 0, h = 0;
    if (!segment_end(s, g, known, ended, &end, &h)) return true;
    size_t last = g;
    for (size_t k = g + 1; k < s.size(); ++k) {
      if (s[k].end - start > W) break;  // end_k can only be later
      int64_t end_k = 0, ovl_k = 0;
      if (!segment_end(s, k, known, ended, &end_k, &ovl_k)) return true;
      if (end_k - start > W) break;
      // A segment is taken only if its overlap fits too, but the search goes on: at W = 480000, a
      // length of 460000 plus 32000 is too long, while a later end at 478000 without overlap still
      // fits.
      if ((end_k - start) + ovl_k <= W) {
        end = end_k;
        h = ovl_k;
        last = k;
      }
    }
    if (end - start > W) {
      // Reached when one segment with its margins exceeds W. The leading margin gives way first:
      // with W = 100, segment [5, 103) and margins to [0, 108), the window becomes [3, 103).
      start = std::max(start, s[g].end - W);
      end = std::min(end, start + W);
    }
    const int64_t decode_end = end + h - start <= W ? end + h : end;
    // Runs before the push so that windows found in the gap come first and the list stays in
    // order.
    if (!check_gap(previous_end_, start, reader)) return false;
    windows_.push_back({start, end, decode_end});
    previous_end_ = end;
    next_segment_ = last + 1;
  }
  if (ended) {
    if (!check_gap(previous_end_, known, reader)) return false;
    finished_ = true;
  }
  return true;
}

bool WindowPlanner::check_gap(int64_t a, int64_t b, const SampleReader& reader) {
  if (b <= a) return true;
  const int64_t W = c_.window, n = b - a;
  // Splits the gap evenly, so W + 1 samples give two halves rather than a full window and a
  // sliver.
  const int64_t count = (n + W - 1) / W;
  const int64_t shortest = 3 * int64_t(c_.sample_rate);
  constexpr int64_t kBlock = 32768, kSub = 512;
  std::vector<float> buffer;
  for (int64_t i = 0; i < count; ++i) {
    const int64_t ps = a + i * n / count, pe = a + (i + 1) * n / count;
    if (pe - ps < shortest) continue;
    bool loud = false;
    for (int64_t p = ps; p < pe && !loud; p += kBlock) {
      const int64_t len = std::min(kBlock, pe - p);
      buffer.resize(size_t(len));
      if (!reader.read(p, buffer.data(), uint64_t(len))) return false;
      for (int64_t q = 0; q < len && !loud; q += kSub) {
        const int64_t m = std::min(kSub, len - q);
        // A single stretch of 512 samples with a mean square above 1e-5 is enough to keep the
        // piece.
        loud = sum_of_squares(buffer.data() + q, m) > double(m) * 1e-5;
      }
    }
    if (loud) windows_.push_back({ps, pe, pe});
  }
  return true;
}

bool plan_statistics(const std::vector<PlannedWindow>& windows, const SegmentList& speech,
                     int64_t window, const SampleReader& reader, PlanStatistics* out) {
  *out = {};
  CoveredEnergy all;
  for (const PlannedWindow& w : windows) {
    out->total += w.end - w.start;
    CoveredEnergy e;
    if (!covered_energy(reader, speech, w.start, w.end, &e)) return false;
    // Sums and lengths are added up separately, so windows weigh by their covered length and not
    // equally.
    all.sum += e.sum;
    all.length += e.length;
  }
  out->speech_power =
      all.length > 0 ? all.sum / double(all.length) * 0.39810717055349726 : 0.0;
  // The budget is at least one window: a total of 1000000 gives 200000, which a window of 491520
  // raises to 491520.
  out->gap_budget = std::max(0.2 * double(out->total), double(window));
  return true;
}

}  // namespace zelvor
