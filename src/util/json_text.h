#pragma once
#include <string>
#include <string_view>

namespace zelvor {

// A JSON string as the program writes it: quote and backslash escaped, the control characters
// 8, 9, 10, 12 and 13 as \b \t \n \f \r, the other ones below 32 as \u00XX (lower-case hex),
// everything else unchanged.
std::string json_string(std::string_view text);

// The shortest text that reads back as the same double, always with a fraction or an
// exponent ("2.0"); null for a value that is not finite.
std::string json_real(double value);

}  // namespace zelvor
