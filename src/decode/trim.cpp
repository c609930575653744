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

AudioBuffer apply_trim_range(const AudioBuffer& buffer, const TrimRange& range) {
  const size_t n = buffer.size();
  size_t start = std::min(n, to_samples(range.start));
  size_t keep = n - start;
  if (range.has_length) keep = std::min(keep, to_samples(range.length));
  size_t silence = to_samples(std::min(std::max(range.lead_silence, 0.0), 600.0));
  AudioBuffer out;
  out.reserve(silence + keep);
  out.assign(silence, 0.0f);
  out.insert(out.end(), buffer.begin() + long(start), buffer.begin() + long(start + keep));
  return out;
}

}  // namespace zelvor
