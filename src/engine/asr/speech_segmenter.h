#pragma once
// Turns per-frame speech probabilities (one per 512 samples) into padded speech segments.

#include <cstdint>

#include "engine/asr/segment.h"

namespace zelvor {

constexpr int kVadFrame = 512;

struct SegmenterParams {
  double threshold = 0.5;
  double neg_threshold = 0.35;
  double min_speech = 4000;
  double speech_pad = 480;
  double min_silence = 1600;
  double min_silence_at_max = 1568;
  double max_speech = 439488;
};

// The parameters for a sample rate, window length, overlap in samples and the shortest pause
// (in seconds) that ends a segment.
SegmenterParams segmenter_params(int sample_rate, double window_seconds, int64_t overlap,
                                 double min_silence_seconds);

class SpeechSegmenter {
 public:
  explicit SpeechSegmenter(const SegmenterParams& params) : p_(params) {}

  // Feeds the next frame's probability (frame i covers samples from 512 i).
  void push(float probability);
  // Ends the input at `length` samples: closes an open segment and pads the last one.
  void finish(int64_t length);

  // Segments whose bounds are final, in order.
  const SegmentList& done() const { return done_; }
  // The segment waiting for its successor before its end is padded, if any; its start is final.
  bool has_pending() const { return pending_; }
  const Segment& pending() const { return pending_segment_; }
  int64_t frames() const { return frame_; }

 private:
  void emit(int64_t start, int64_t end);
  void clear();

  SegmenterParams p_;
  int64_t frame_ = 0;
  bool triggered_ = false;
  int64_t start_ = 0;
  int64_t temp_end_ = 0;  // 0: unset
  bool has_possible_end_ = false;
  int64_t possible_end_ = 0;
  int64_t possible_silence_ = 0;

  bool pending_ = false;
  Segment pending_segment_;
  SegmentList done_;
};

}  // namespace zelvor
