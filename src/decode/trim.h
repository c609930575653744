#pragma once
// The part of a decoded stream that belongs to the presentation.

#include "decode/decode.h"

namespace zelvor {

struct TrimRange {
  bool has_length = false;
  double length = 0;        // seconds to keep after start
  double lead_silence = 0;  // seconds of silence in front of the kept samples
  double start = 0;         // seconds dropped from the front
};

// The buffer cut to the range, with at most 600 seconds of silence in front.
AudioBuffer apply_trim_range(AudioBuffer buffer, const TrimRange& range);

}  // namespace zelvor
