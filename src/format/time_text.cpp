/*
 * Formats times as text: both functions turn negative times into 0, share hms for the whole
 * seconds and add their own fraction.
 */
#include "format/time_text.h"

#include <fmt/format.h>

#include <cmath>

namespace zelvor {

namespace {

std::string hms(int64_t s) { return fmt::format("{:02}:{:02}:{:02}", s / 3600, (s / 60) % 60, s % 60); }

}  // namespace

std::string clock_time(double seconds) {
  double hundredths = std::trunc(seconds * 100);
  int64_t h = 0;
  // NaN and infinities stay 0, and the cap keeps the cast within int64_t.
  if (std::isfinite(hundredths) && hundredths > 0) h = hundredths >= 9.2e18 ? INT64_MAX : int64_t(hundredths);
  return fmt::format("{}.{:02}", hms(h / 100), h % 100);
}

std::string cue_time(int64_t milliseconds, char separator) {
  int64_t m = milliseconds < 0 ? 0 : milliseconds;
  return fmt::format("{}{}{:03}", hms(m / 1000), separator, m % 1000);
}

}  // namespace zelvor
