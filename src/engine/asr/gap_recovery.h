#pragma once
// Re-decodes stretches of a window where speech energy was present but no words came out,
// within a budget that shrinks whenever such a stretch yields nothing.

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/asr/piece_texts.h"
#include "engine/asr/segment.h"

namespace zelvor {

struct GapWindow {
  int64_t core_start = 0;
  int64_t core_end = 0;
  int samples_per_frame = 1;  // G
  int sample_rate = 16000;
};

// A stretch in encoder frames relative to the core start.
struct FrameGap {
  int32_t first = 0;
  int32_t end = 0;
};

// Decodes n samples on their own into tokens; false on failure.
using GapDecoder = std::function<bool(const float* samples, int64_t n, std::vector<Token>* out)>;

// Where to split n samples: the start of the quietest 0.3 s in the middle third, plus 0.15 s.
int64_t quietest_point(const float* x, int64_t n, int sample_rate);

class GapRecovery {
 public:
  GapRecovery(double speech_power, double budget) : power_(speech_power), budget_(budget) {}

  // The gaps worth re-decoding in a window whose stitched tokens are given, with `core` holding
  // its core samples and `speech` the segments of list A.
  std::vector<FrameGap> find(const PieceTexts& texts, const GapWindow& w, const float* core,
                             const SegmentList& speech, int32_t from,
                             const std::vector<Token>& tokens) const;
  // Re-decodes the gaps, appending their tokens; returns how many were decoded, or -1 when the
  // decoder fails.
  int recover(const GapWindow& w, const float* core, const std::vector<FrameGap>& gaps,
              const GapDecoder& decode, std::vector<Token>* tokens);
  double budget() const { return budget_; }

 private:
  double power_;
  double budget_;
};

}  // namespace zelvor
