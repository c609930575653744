/*
 * Reads the monotonic clock, so wall-clock changes do not distort measured intervals.
 */
#include "engine/platform/clock.h"

#include <time.h>

namespace zelvor {

double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

}  // namespace zelvor
