/*
 * Writes times and text as JSON tokens: both time functions reduce to seconds and share one number
 * formatter, while strings are escaped byte by byte.
 */
#include "format/json_text.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "format/time_text.h"

namespace zelvor {

namespace {

std::string shortest(double value) {
  if (!std::isfinite(value)) return "null";
  if (value == 0) return "0";  // also -0
  // Fixed notation of a double needs at most some 330 characters, at the tiny end of its range, so
  // the conversion always fits and its error code is not checked.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

}  // namespace

std::string json_seconds(double seconds) { return shortest(whole_units(seconds, 1000) / 1000); }

std::string json_seconds_from_ms(int64_t milliseconds) {
  // Dividing once keeps every whole millisecond exact; going through seconds x 1000 again
  // would truncate some of them (1001 ms would read 1.0).
  return shortest(static_cast<double>(milliseconds) / 1000);
}

std::string json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        // Where char is signed, UTF-8 bytes from 0x80 up are negative; without the cast they would
        // count as control characters.
        if (static_cast<unsigned char>(c) < 0x20)
          out += fmt::format("\\u00{:02x}", static_cast<unsigned char>(c));
        else
          out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace zelvor
