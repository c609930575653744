#pragma once
// How many windows to decode at once: the measured speed-up of running i windows side by side
// against the longest lane's load.

#include <cstdint>
#include <vector>

namespace zelvor {

// Speed-up of i lanes over one, interpolated between the measured points.
double lane_speedup(double lanes);

// The number of lanes (1..most) that finishes the windows' decode lengths soonest; the first
// of equal costs.
int choose_lanes(const std::vector<int64_t>& decode_lengths, int most);

// Threads of lane j when t threads are shared by n lanes.
int lane_threads(int threads, int lanes, int lane);

}  // namespace zelvor
