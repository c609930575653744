#pragma once
#include <cstdint>
#include <string>

namespace zelvor {

// "HH:MM:SS.hh" from seconds, hundredths truncated; negative times read as 0. Hours grow past
// two digits as needed.
std::string clock_time(double seconds);

// "HH:MM:SS,mmm" (srt, separator ',') or "HH:MM:SS.mmm" (vtt, '.') from milliseconds.
std::string cue_time(int64_t milliseconds, char separator);

}  // namespace zelvor
