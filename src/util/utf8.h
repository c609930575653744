#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelvor {

// Well-formed UTF-8 as RFC 3629 has it: no overlong forms, no surrogates, nothing above
// U+10FFFF, no truncated sequence.
bool utf8_valid(std::string_view s);

// Decodes the code point at s[i], advancing i; an ill-formed byte yields U+FFFD and
// advances by one byte.
char32_t utf8_next(std::string_view s, size_t& i);

void utf8_append(std::string& out, char32_t cp);

// Replaces every ill-formed sequence by U+FFFD.
std::string utf8_sanitize(std::string_view s);

}  // namespace zelvor
