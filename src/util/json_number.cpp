/*
 * Turns a double into JSON number text, or null for infinities and NaN, which JSON numbers cannot
 * express.
 */
#include "util/json_number.h"

#include <charconv>
#include <cmath>

namespace zelvor {

std::string json_real(double value) {
  if (!std::isfinite(value)) return "null";
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, end);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace zelvor
