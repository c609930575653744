#include "engine/asr/speech_segmenter.h"

#include <algorithm>
#include <cmath>

namespace zelvor {

SegmenterParams segmenter_params(int sample_rate, double window_seconds, int64_t overlap,
                                 double min_silence_seconds) {
  SegmenterParams p;
  const double sr = sample_rate;
  p.neg_threshold = std::max(p.threshold - 0.15, 0.01);
  p.min_speech = std::round(0.250 * sr);
  p.speech_pad = std::round(0.030 * sr);
  p.min_silence = std::round(min_silence_seconds * sr);
  p.min_silence_at_max = std::round(0.098 * sr);
  // A segment cut at the maximum must fit one window with the overlap after it and the
  // planner's lead-in of up to 1 s before it, or its decode range drops the overlap and the
  // word at the cut comes out split. Without an overlap a long lead-in is simply shortened.
  const double lead_in = overlap > 0 ? 1.0 : 0.0;
  p.max_speech = (window_seconds - double(overlap) / sr - lead_in - 2 * 0.030 - 0.1) * sr -
                 kVadFrame - 2 * p.speech_pad;
  return p;
}

void SpeechSegmenter::clear() {
  temp_end_ = 0;
  has_possible_end_ = false;
  possible_end_ = 0;
  possible_silence_ = 0;
}

void SpeechSegmenter::push(float probability) {
  const double p = probability;
  const int64_t cur = frame_ * kVadFrame;
  ++frame_;
  if (p >= p_.threshold && temp_end_ != 0) {
    const int64_t silence = cur - temp_end_;
    if (double(silence) > p_.min_silence_at_max &&
        (!has_possible_end_ || silence > possible_silence_)) {
      has_possible_end_ = true;
      possible_end_ = temp_end_;
      possible_silence_ = silence;
    }
    temp_end_ = 0;
  }
  if (p >= p_.threshold && !triggered_) {
    triggered_ = true;
    start_ = cur;
    return;
  }
  if (triggered_ && double(cur - start_) > p_.max_speech) {
    if (has_possible_end_) {
      const int64_t e = possible_end_, s = possible_silence_;
      emit(start_, e);
      if (s < cur) {
        start_ = e + s;
      } else {
        triggered_ = false;
      }
      clear();
    } else {
      emit(start_, cur);
      triggered_ = false;
      start_ = 0;
      clear();
      return;
    }
  }
  if (p < p_.neg_threshold && triggered_) {
    if (temp_end_ == 0) temp_end_ = cur;
    if (double(cur - temp_end_) < p_.min_silence) return;
    if (double(temp_end_ - start_) > p_.min_speech) emit(start_, temp_end_);
    triggered_ = false;
    start_ = 0;
    clear();
  }
}

void SpeechSegmenter::emit(int64_t start, int64_t end) {
  const int64_t pad = int64_t(p_.speech_pad);
  if (!pending_) {
    pending_ = true;
    pending_segment_ = {std::max<int64_t>(start - pad, 0), end};
    return;
  }
  const int64_t silence = start - pending_segment_.end;
  // Floor division: a silence is never negative here, but keep the rounding exact if it were.
  const int64_t shift = silence < 2 * pad ? (silence >= 0 ? silence / 2 : -((1 - silence) / 2))
                                          : pad;
  pending_segment_.end += shift;
  done_.push_back(pending_segment_);
  pending_segment_ = {std::max<int64_t>(start - shift, 0), end};
}

void SpeechSegmenter::finish(int64_t length) {
  if (triggered_ && double(length - start_) > p_.min_speech) emit(start_, length);
  triggered_ = false;
  clear();
  if (pending_) {
    pending_segment_.end = std::min(pending_segment_.end + int64_t(p_.speech_pad), length);
    done_.push_back(pending_segment_);
    pending_ = false;
  }
}

}  // namespace zelvor
