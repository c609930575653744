#pragma once
#include <string>
#include <string_view>

namespace zelvor {

// A to Z become a to z and every other byte stays: for names compared as ASCII (extensions,
// URL schemes, host names, catalog keys).
std::string ascii_lower(std::string_view s);

// Full Unicode lower-casing of UTF-8 text (the root locale's, with no trimming), for values a
// user types: "DÖC" becomes "döc". Ill-formed sequences become U+FFFD.
std::string unicode_lower(std::string_view utf8);

}  // namespace zelvor
