/*
 * Sums the energy of the parts of a sample range that segments cover, either through a reader in
 * blocks or from memory. Both paths find the first relevant segment by binary search, clip each
 * one to the range and stop at the first that starts at or after its end. The running sum is
 * handed from call to call, so samples are added in the same order whatever the block size.
 */
#include "engine/asr/audio_energy.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zelvor {

double sum_of_squares(const float* x, int64_t n, double s) {
  for (int64_t i = 0; i < n; ++i) {
    if (!std::isfinite(x[i])) continue;
    const double v = x[i];
    s += v * v;
  }
  return s;
}

namespace {

// First segment that ends after a.
size_t first_reaching(const SegmentList& segments, int64_t a) {
  // Needs ascending ends; a segment that ends exactly at a is passed over.
  auto it = std::upper_bound(segments.begin(), segments.end(), a,
                             [](int64_t pos, const Segment& s) { return pos < s.end; });
  return size_t(it - segments.begin());
}

}  // namespace

bool covered_energy(const SampleReader& reader, const SegmentList& segments, int64_t a,
                    int64_t b, CoveredEnergy* out) {
  *out = {};
  constexpr int64_t kBlock = 32768;
  std::vector<float> buffer;
  for (size_t i = first_reaching(segments, a); i < segments.size(); ++i) {
    const int64_t s = std::max(a, segments[i].start), e = std::min(b, segments[i].end);
    if (segments[i].start >= b) break;
    if (e <= s) continue;
    for (int64_t p = s; p < e; p += kBlock) {
      const int64_t n = std::min(kBlock, e - p);
      buffer.resize(size_t(n));
      // On failure `out` keeps the partial sum, while its length still lacks the current segment.
      if (!reader.read(p, buffer.data(), uint64_t(n))) return false;
      out->sum = sum_of_squares(buffer.data(), n, out->sum);
    }
    out->length += e - s;
  }
  return true;
}

CoveredEnergy covered_energy_of(const float* x, const SegmentList& segments, int64_t a,
                                int64_t b) {
  CoveredEnergy out;
  for (size_t i = first_reaching(segments, a); i < segments.size(); ++i) {
    if (segments[i].start >= b) break;
    const int64_t s = std::max(a, segments[i].start), e = std::min(b, segments[i].end);
    if (e <= s) continue;
    // x[0] is sample a: with a = 100, segment [50, 120) gives x[0..20).
    out.sum = sum_of_squares(x + (s - a), e - s, out.sum);
    out.length += e - s;
  }
  return out;
}

}  // namespace zelvor
