#pragma once
#include <cstdint>
#include <vector>

namespace zelvor {

// A stretch of samples [start, end).
struct Segment {
  int64_t start = 0;
  int64_t end = 0;
};

using SegmentList = std::vector<Segment>;

}  // namespace zelvor
