#pragma once
#include <string>

namespace zelvor {

// The shortest text that reads back as the same double, always with a fraction or an
// exponent ("2.0"); null for a value that is not finite.
std::string json_real(double value);

}  // namespace zelvor
