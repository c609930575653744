#pragma once
// Plans decoding windows of at most W samples that start and end in pauses, overlapping where
// speech runs on across a cut, plus windows for loud stretches the voice detector missed.

#include <cstdint>
#include <vector>

#include "engine/asr/sample_reader.h"
#include "engine/asr/segment.h"

namespace zelvor {

struct PlannedWindow {
  int64_t start = 0;       // core [start, end): the part the window owns
  int64_t end = 0;
  int64_t decode_end = 0;  // decoded range [start, decode_end)
};

struct PlanConfig {
  int64_t window = 491520;  // W
  int64_t overlap = 32000;  // O
  int sample_rate = 16000;
};

// The overlap for a window length: 2 s when asked for and the window holds 4 of them.
int64_t plan_overlap(int sample_rate, int64_t window, bool overlap_on);

class WindowPlanner {
 public:
  explicit WindowPlanner(const PlanConfig& config) : c_(config) {}

  // Plans every window that `segments` (final, sorted) decide. `known` samples exist; `ended`
  // says that known is the input's length. Returns false when the reader fails.
  bool advance(const SegmentList& segments, int64_t known, bool ended,
               const SampleReader& reader);
  bool finished() const { return finished_; }
  const std::vector<PlannedWindow>& windows() const { return windows_; }

 private:
  // Window for the loud pieces of the gap [a, b).
  bool check_gap(int64_t a, int64_t b, const SampleReader& reader);
  // End and overlap of a window whose last segment is k; false when not yet known.
  bool segment_end(const SegmentList& s, size_t k, int64_t known, bool ended, int64_t* end,
                   int64_t* overlap) const;

  PlanConfig c_;
  std::vector<PlannedWindow> windows_;
  size_t next_segment_ = 0;  // g
  int64_t previous_end_ = 0; // P
  bool finished_ = false;
};

struct PlanStatistics {
  int64_t total = 0;         // sum of core lengths
  double speech_power = 0;   // covered mean square of the cores, times 10^-0.4
  double gap_budget = 0;     // samples of gap recovery allowed
};

// Statistics over the cores with the speech list A; false when the reader fails.
bool plan_statistics(const std::vector<PlannedWindow>& windows, const SegmentList& speech,
                     int64_t window, const SampleReader& reader, PlanStatistics* out);

}  // namespace zelvor
