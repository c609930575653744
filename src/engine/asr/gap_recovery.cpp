/*
 * Finds stretches of a window that carry speech energy but no words, and decodes them again. find
 * groups the stitched tokens into words and measures the frames before, between and after them;
 * recover turns those frame gaps back into samples of the same core buffer and appends what the
 * decoder returns. Both therefore need the same window and core pointer. The budget lives in the
 * object, so fruitless gaps in one window limit later ones.
 */
#include "engine/asr/gap_recovery.h"

#include <algorithm>

#include "engine/asr/audio_energy.h"

namespace zelvor {

int64_t quietest_point(const float* x, int64_t n, int sample_rate) {
  const int64_t width = int64_t(0.3 * sample_rate);
  const int64_t step = std::max<int64_t>(int64_t(0.05 * sample_rate), 1);
  const int64_t lo = n / 3, hi = 2 * n / 3;
  if (hi - lo < width) return n / 2;
  int64_t best = lo;
  double best_sum = 0;
  // With n = 48000 at 16 kHz, 4800-sample stretches start at 16000, 16800 and so on up to 27200.
  // The strict comparison keeps the earliest of equals.
  for (int64_t s = lo; s + width <= hi; s += step) {
    const double e = sum_of_squares(x + s, width);
    if (s == lo || e < best_sum) {
      best = s;
      best_sum = e;
    }
  }
  return best + width / 2;
}

std::vector<FrameGap> GapRecovery::find(const PieceTexts& texts, const GapWindow& w,
                                        const float* core, const SegmentList& speech,
                                        int32_t from, const std::vector<Token>& tokens) const {
  std::vector<FrameGap> gaps;
  const int64_t cs = w.core_start, ce = w.core_end, g = w.samples_per_frame;
  const int64_t sr = w.sample_rate;
  const int32_t frames = int32_t((ce - cs + g - 1) / g);
  const CoveredEnergy whole = covered_energy_of(core, speech, cs, ce);
  // A quiet window lowers the bar to about half its own mean speech power; a loud one cannot raise
  // it above power_.
  const double threshold =
      whole.length > 0 ? std::min(power_, whole.sum / double(whole.length) * 0.5011872336272722)
                       : power_;
  auto loud = [&](int32_t a, int32_t o, int64_t shortest) {
    const int64_t s = cs + g * a, e = std::min(cs + g * o, ce);
    if (e <= s) return false;
    const CoveredEnergy c = covered_energy_of(core + (s - cs), speech, s, e);
    return c.length >= shortest && c.sum >= threshold * double(c.length);
  };
  if (tokens.empty()) {
    if (whole.length < sr || whole.sum < threshold * double(whole.length)) return gaps;
    const int32_t q = int32_t(quietest_point(core, ce - cs, w.sample_rate) / g);
    // If from lies beyond q, the first gap becomes {q, q}, which recover skips as empty.
    gaps.push_back({std::min(from, q), q});
    gaps.push_back({q, frames});
    return gaps;
  }
  std::vector<Word> words;
  group_words(texts, tokens.data(), tokens.size(), &words);
  int32_t a = from;
  bool sentence_end = true;
  for (size_t j = 0; j <= words.size(); ++j) {
    const int32_t o = j < words.size() ? words[j].start : frames;
    if (a < o) {
      const int64_t shortest = sentence_end || o == frames ? sr : 2 * sr;
      if (loud(a, o, shortest)) gaps.push_back({a, o});
    }
    if (j == words.size()) break;
    // The maximum keeps the gap start from moving back before from or an earlier word's end.
    a = std::max(a, words[j].end);
    sentence_end = texts.ends_sentence(tokens.data() + words[j].first, size_t(words[j].count));
  }
  return gaps;
}

int GapRecovery::recover(const GapWindow& w, const float* core,
                         const std::vector<FrameGap>& gaps, const GapDecoder& decode,
                         std::vector<Token>* tokens) {
  const int64_t cs = w.core_start, ce = w.core_end, g = w.samples_per_frame;
  int decoded = 0;
  std::vector<Token> found;
  for (const FrameGap& gap : gaps) {
    const int64_t s = cs + g * gap.first, e = std::min(cs + g * gap.end, ce);
    if (e <= s || double(e - s) > budget_) continue;
    found.clear();
    if (!decode(core + (s - cs), e - s, &found)) return -1;
    ++decoded;
    // Only a gap that yields no tokens costs budget.
    if (found.empty()) budget_ -= double(e - s);
    for (Token t : found) {
      // The decoder counts frames from the gap's start, so shift them to the core's. Tokens go at
      // the back, not in frame order.
      t.frame += gap.first;
      tokens->push_back(t);
    }
  }
  return decoded;
}

}  // namespace zelvor
