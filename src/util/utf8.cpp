/*
 * Validates, decodes, encodes and repairs UTF-8. sequence_length holds the rules for well-formed
 * input: utf8_valid stops at its first 0, while utf8_next turns that 0 into U+FFFD and one byte of
 * progress, so that loops over damaged text still end. utf8_sanitize feeds what utf8_next decodes
 * to utf8_append.
 */
#include "util/utf8.h"

namespace zelvor {

namespace {

// Length of the well-formed sequence at s[i], or 0 when it is ill-formed.
size_t sequence_length(std::string_view s, size_t i, char32_t* cp) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  unsigned char b0 = p[i];
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  size_t len;
  char32_t v;
  // Only the second byte has a narrower range for some lead bytes: after E0 and F0 a higher lo
  // shuts out overlong forms, after ED a lower hi shuts out surrogates, and after F4 it ends the
  // range at U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    v = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    v = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    v = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + len > n) return 0;
  for (size_t k = 1; k < len; k++) {
    unsigned char b = p[i + k];
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
    // Each continuation byte adds six bits: C3 A9 starts with 3 and gives (3 << 6) | 0x29 = 0xE9.
    v = (v << 6) | (b & 0x3F);
  }
  *cp = v;
  return len;
}

}  // namespace

bool utf8_valid(std::string_view s) {
  size_t i = 0;
  char32_t cp;
  while (i < s.size()) {
    size_t len = sequence_length(s, i, &cp);
    if (!len) return false;
    i += len;
  }
  return true;
}

char32_t utf8_next(std::string_view s, size_t& i) {
  char32_t cp;
  size_t len = sequence_length(s, i, &cp);
  if (!len) {
    i++;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

void utf8_append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string utf8_sanitize(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) utf8_append(out, utf8_next(s, i));
  return out;
}

}  // namespace zelvor
