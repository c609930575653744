/*
 * Lower-cases text in two ways: byte by byte for ASCII, which leaves multi-byte UTF-8 intact, and
 * through ICU for Unicode, where the byte length can change.
 */
#include "util/lower_case.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace zelvor {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string unicode_lower(std::string_view utf8) {
  std::string lower;
  icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), int32_t(utf8.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lower);
  return lower;
}

}  // namespace zelvor
