/*
 * Picks how many windows to decode side by side by simulating each lane count and comparing the
 * longest lane's load with plain sequential decoding.
 */
#include "engine/asr/lane_choice.h"

#include <algorithm>
#include <cstddef>

namespace zelvor {

double lane_speedup(double lanes) {
  static const double kLanes[] = {1, 2, 3, 4, 8, 16};
  static const double kSpeedup[] = {1, 1.11, 1.22, 1.32, 1.35, 1.46};
  if (lanes <= 1) return 1;
  for (size_t i = 1; i < 6; ++i) {
    if (lanes <= kLanes[i]) {
      const double f = (lanes - kLanes[i - 1]) / (kLanes[i] - kLanes[i - 1]);
      return kSpeedup[i - 1] + f * (kSpeedup[i] - kSpeedup[i - 1]);
    }
  }
  return kSpeedup[5];
}

int choose_lanes(const std::vector<int64_t>& lengths, int most) {
  const int top = std::min<int64_t>(int64_t(lengths.size()), most);
  int best = 1;
  double best_cost = 0;
  for (const int64_t n : lengths) best_cost += double(n);
  std::vector<double> loads;
  for (int i = 2; i <= top; ++i) {
    loads.assign(size_t(i), 0.0);
    // Sharing the machine slows each lane: with two, work weighs 2 / 1.11 = 1.80. Lengths {10, 10}
    // cost 18.0 against 20, so two lanes win; {10, 2} cost 18.0 against 12, so one stays.
    const double weight = double(i) / lane_speedup(i);
    for (const int64_t n : lengths) {
      auto lightest = std::min_element(loads.begin(), loads.end());
      *lightest += weight * double(n);
    }
    const double cost = *std::max_element(loads.begin(), loads.end());
    if (cost < best_cost) {
      best = i;
      best_cost = cost;
    }
  }
  return best;
}

int lane_threads(int threads, int lanes, int lane) {
  // The first lanes take the remainder: 10 threads over 4 lanes give 3, 3, 2, 2.
  return threads / lanes + (lane < threads % lanes ? 1 : 0);
}

}  // namespace zelvor
