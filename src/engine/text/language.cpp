/*
 * Guesses the language of a list of words by looking each one up in a shared stop-word table. Each
 * word is trimmed, lowered and re-encoded to match the table's spelling, then adds its weight to
 * every language that lists it. The answer is a language code, or null when there are too few
 * words or no clear winner.
 */
#include <array>
#include <string_view>

#include "engine/text/stop_words.h"
#include "util/utf8.h"
#include "zelvor/text.h"

namespace zelvor {

namespace {

constexpr size_t kMaxWordBytes = 60;  // a character starting at or beyond this skips the word
constexpr size_t kLeastWords = 10;

bool is_edge_punctuation(char32_t c) {
  if (c < 0x80) return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) ||
                       (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
  switch (c) {
    case 0xA1: case 0xAB: case 0xB7: case 0xBB: case 0xBF:  // ¡ « · » ¿
    case 0x2026: case 0x2039: case 0x203A:                  // … ‹ ›
      return true;
    default:
      return (c >= 0x2010 && c <= 0x2015) || (c >= 0x2018 && c <= 0x201F);
  }
}

char32_t lower_for_lookup(char32_t c) {
  // The lists hold these as they are written: Ϊ Ϋ İ and the Cyrillic letters past Ґ.
  if (c == 0x3AA || c == 0x3AB || c == 0x130 || (c >= 0x492 && c <= 0x4BF)) return c;
  return lower_letter(c);
}

// Writes the word as the table spells it into out and returns its length; 0 skips the word.
size_t lookup_form(std::string_view word, char (&out)[kMaxWordBytes + 4]) {
  // The starting values make a word of punctuation alone fail the range test below. For "(don't)"
  // the range is 1 to 6, and the inner apostrophe stays.
  size_t a = word.size(), b = 0;  // byte range of the characters between edge punctuation
  for (size_t i = 0; i < word.size();) {
    size_t at = i;
    if (!is_edge_punctuation(utf8_next(word, i))) {
      if (a == word.size()) a = at;
      b = i;
    }
  }
  if (a >= b) return 0;
  size_t n = 0;
  for (size_t i = a; i < b;) {
    // A character starting at byte 59 can take four bytes and end at 63, inside the 64-byte
    // buffer.
    if (n >= kMaxWordBytes) return 0;
    char32_t c = lower_for_lookup(utf8_next(word, i));
    if (c < 0x80) {
      out[n++] = static_cast<char>(c);
    } else if (c < 0x800) {
      out[n++] = static_cast<char>(0xC0 | (c >> 6));
      out[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out[n++] = static_cast<char>(0xE0 | (c >> 12));
      out[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out[n++] = static_cast<char>(0xF0 | (c >> 18));
      out[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out[n++] = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return n;
}

}  // namespace

const char* identify_language(const char* const* words, size_t count) {
  std::array<int64_t, kLanguageCount> scores{};
  size_t counted = 0;
  for (size_t w = 0; w < count; ++w) {
    char form[kMaxWordBytes + 4];
    size_t length = lookup_form(words[w] ? words[w] : "", form);
    if (length == 0) continue;
    // Words absent from the table count as well, so ten usable words suffice even if few are stop
    // words.
    ++counted;
    const StopWord* entry = find_stop_word(std::string_view(form, length));
    if (!entry) continue;
    // A word found in one list adds 464, while one found in all 25 adds 0.
    int32_t weight = stop_word_weight(entry->languages);
    for (size_t l = 0; l < kLanguageCount; ++l)
      if (entry->languages & (1u << l)) scores[l] += weight;
  }
  if (counted < kLeastWords) return nullptr;
  size_t best = 0;
  for (size_t l = 1; l < kLanguageCount; ++l)
    if (scores[l] > scores[best]) best = l;
  // Scores are never negative, so any other language replaces the -1.
  int64_t second = -1;
  for (size_t l = 0; l < kLanguageCount; ++l)
    if (l != best && scores[l] > second) second = scores[l];
  // The winner needs one and a half times the runner-up: 300 against 200 passes, 299 does not. The
  // test for at least 1 rejects the case where every score is 0, which the ratio alone would
  // accept.
  if (scores[best] >= 1 && scores[best] * 100 >= second * 150) return kLanguageCodes[best];
  return nullptr;
}

}  // namespace zelvor
