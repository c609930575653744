/*
 * Turns times into clock text, with one truncation rule, whole_units, beneath the conversions that
 * start from seconds.
 */
#include "format/time_text.h"

#include <fmt/format.h>

#include <cmath>

namespace zelvor {

namespace {

std::string hms(int64_t s) { return fmt::format("{:02}:{:02}:{:02}", s / 3600, (s / 60) % 60, s % 60); }

}  // namespace

double whole_units(double seconds, double units_per_second) {
  double n = std::trunc(seconds * units_per_second);
  if (!std::isfinite(n)) return n;
  // The product is rounded and can land a unit off; the units' own quotient settles it.
  double a = std::fabs(seconds), m = std::fabs(n);
  // For 2.32 s in hundredths the product truncates to 231, but 232 / 100 is not above 2.32, so m
  // becomes 232. The other branch steps back when rounding went up.
  if ((m + 1) / units_per_second <= a)
    m += 1;
  else if (m > 0 && m / units_per_second > a)
    m -= 1;
  return std::copysign(m, seconds);
}

std::string clock_time(double seconds) {
  double hundredths = whole_units(seconds, 100);
  int64_t h = 0;
  // The range check must precede the cast, which is undefined beyond int64_t.
  if (std::isfinite(hundredths) && hundredths > 0) h = hundredths >= 9.2e18 ? INT64_MAX : int64_t(hundredths);
  return fmt::format("{}.{:02}", hms(h / 100), h % 100);
}

std::string cue_time(int64_t milliseconds, char separator) {
  int64_t m = milliseconds < 0 ? 0 : milliseconds;
  return fmt::format("{}{}{:03}", hms(m / 1000), separator, m % 1000);
}

}  // namespace zelvor
