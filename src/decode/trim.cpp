#include "decode/trim.h"

#include <algorithm>
#include <cmath>

namespace zelvor {
namespace {

// Seconds to samples, halves away from zero; negative and non-finite products count as 0.
size_t to_samples(double seconds) {
  double v = std::round(seconds * kAudioRate);
  if (!(v > 0)) return 0;
  if (v >= 1e18) return size_t(1e18);
  return size_t(v);
}

}  // namespace

AudioBuffer apply_trim_range(AudioBuffer buffer, const TrimRange& range) {
  const size_t n = buffer.size();
  size_t start = std::min(n, to_samples(range.start));
  size_t keep = n - start;
  if (range.has_length) keep = std::min(keep, to_samples(range.length));
  size_t silence = to_samples(std::min(std::max(range.lead_silence, 0.0), 600.0));
  // In place, so an hour of audio is not held twice while it is cut.
  if (silence > start) {
    buffer.resize(std::max(n, silence + keep));
    std::copy_backward(buffer.begin() + long(start), buffer.begin() + long(start + keep),
                       buffer.begin() + long(silence + keep));
  } else {
    std::copy(buffer.begin() + long(start), buffer.begin() + long(start + keep),
              buffer.begin() + long(silence));
  }
  std::fill(buffer.begin(), buffer.begin() + long(silence), 0.0f);
  buffer.resize(silence + keep);
  return buffer;
}

}  // namespace zelvor
