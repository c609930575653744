#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace zelvor {

// A time as the JSON document writes it: truncated to whole milliseconds, the shortest decimal
// that reads back exactly, no exponent, no fraction when whole, -0 as 0, null when not finite.
std::string json_seconds(double seconds);

// The same for a time already in whole milliseconds, written exactly.
std::string json_seconds_from_ms(int64_t milliseconds);

// A JSON string: quotes and backslashes escaped, control characters as \b \t \n \f \r or \u00xx,
// everything else as it is.
std::string json_string(std::string_view text);

}  // namespace zelvor
