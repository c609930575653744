#pragma once
// Sums of squares over stretches of the input, read through the engine's reader.

#include <cstdint>

#include "engine/asr/sample_reader.h"
#include "engine/asr/segment.h"

namespace zelvor {

// s plus the squares of n samples, added in order in double; a non-finite sample counts 0.
double sum_of_squares(const float* x, int64_t n, double s = 0);

struct CoveredEnergy {
  double sum = 0;      // sum of squares over the covered samples
  int64_t length = 0;  // covered samples
};

// Energy of the parts of [a, b) covered by `segments` (sorted, disjoint); false when the
// reader fails.
bool covered_energy(const SampleReader& reader, const SegmentList& segments, int64_t a,
                    int64_t b, CoveredEnergy* out);
// The same over samples already in memory; x holds samples [a, b).
CoveredEnergy covered_energy_of(const float* x, const SegmentList& segments, int64_t a,
                                int64_t b);

}  // namespace zelvor
