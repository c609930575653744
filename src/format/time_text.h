#pragma once
#include <cstdint>
#include <string>

namespace zelvor {

// Seconds x units_per_second truncated toward zero, as a whole number of units (a double, so
// that huge and non-finite times pass through). A time that its own units write exactly counts
// as that many units: 2.32 s is 232 hundredths, though 2.32 x 100 is 231.99999999999997.
double whole_units(double seconds, double units_per_second);

// "HH:MM:SS.hh" from seconds, hundredths truncated; negative times read as 0. Hours grow past
// two digits as needed.
std::string clock_time(double seconds);

// "HH:MM:SS,mmm" (srt, separator ',') or "HH:MM:SS.mmm" (vtt, '.') from milliseconds.
std::string cue_time(int64_t milliseconds, char separator);

}  // namespace zelvor
