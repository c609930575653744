/*
 * Cuts UTF-8 text into words and lower-cases it for scoring. raw_words finds the pieces between
 * white space, and normalized_words filters and lowers those same pieces, so both agree on where
 * words end. Lower-casing goes through append_lower, one character at a time.
 */
#include "score/score_words.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "util/utf8.h"

namespace zelvor {

namespace {

bool is_word_character(char32_t c) {
  if (c == '\'') return true;
  UChar32 u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  int8_t type = u_charType(u);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The full lower-case mapping of one character, out of context.
void append_lower(std::u32string& out, char32_t c) {
  if (c < 0x80) {
    // ASCII is settled here without a call to ICU: 'A' is 65 and becomes 97, 'a'.
    out.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return;
  }
  // Two units, since a character above U+FFFF takes a surrogate pair in UTF-16.
  UChar source[2];
  int32_t n = 0;
  U16_APPEND_UNSAFE(source, n, static_cast<UChar32>(c));
  UChar lowered[8];
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = u_strToLower(lowered, 8, source, n, "", &status);
  // A character that can't be mapped is kept as it is, so no text is lost.
  if (U_FAILURE(status) || length > 8) {
    out.push_back(c);
    return;
  }
  for (int32_t i = 0; i < length;) {
    UChar32 cp;
    U16_NEXT(lowered, i, length, cp);
    out.push_back(static_cast<char32_t>(cp));
  }
}

}  // namespace

std::vector<std::string_view> raw_words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    // utf8_next moves `i` past the character, so its first byte is noted beforehand. In " ab c",
    // `start` becomes 1, the space at 3 closes "ab", and "c" is added after the loop.
    size_t at = i;
    bool space = u_isUWhiteSpace(static_cast<UChar32>(utf8_next(text, i)));
    if (space && start != std::string_view::npos) {
      words.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::vector<std::string> normalized_words(std::string_view text) {
  std::vector<std::string> out;
  std::u32string lowered;
  for (std::string_view word : raw_words(text)) {
    lowered.clear();
    for (size_t i = 0; i < word.size();) {
      char32_t c = utf8_next(word, i);
      if (is_word_character(c)) append_lower(lowered, c);
    }
    // A word of punctuation alone, such as "--", vanishes here, while "co-op" stays one word,
    // "coop".
    if (lowered.empty()) continue;
    std::string utf8;
    for (char32_t c : lowered) utf8_append(utf8, c);
    out.push_back(std::move(utf8));
  }
  return out;
}

std::u32string lower_chars(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) append_lower(out, utf8_next(text, i));
  return out;
}

std::string lower_text(std::string_view text) {
  std::string out;
  for (char32_t c : lower_chars(text)) utf8_append(out, c);
  return out;
}

}  // namespace zelvor
