#include "engine/text/word_traits.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>

#include "util/utf8.h"

namespace zelvor {

namespace {

constexpr std::string_view kWordMarker = "\xE2\x96\x81";  // U+2581

bool is_ascii_punctuation(char32_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

bool is_punctuation(char32_t c) {
  if (c < 0x80) return is_ascii_punctuation(c);
  switch (c) {
    case 0xA1: case 0xAB: case 0xB7: case 0xBB: case 0xBF:  // ¡ « · » ¿
    case 0x37E:                                             // Greek question mark
    case 0x2013: case 0x2014: case 0x2018: case 0x2019: case 0x201C: case 0x201D: case 0x201E:
    case 0x2026: case 0x2039: case 0x203A:
      return true;
    default:
      return false;
  }
}

bool is_opening_mark(char32_t c) {
  switch (c) {
    case '"': case '\'': case '(': case '[': case '{':
    case 0x2018: case 0x201C: case 0x201E: case 0x2039: case 0xA1: case 0xAB: case 0xBF:
      return true;
    default:
      return false;
  }
}

bool is_closing_mark(char32_t c) {
  switch (c) {
    case '"': case '\'': case ')': case ']': case '}':
    case 0x2019: case 0x201C: case 0x201D: case 0x203A: case 0xBB:
      return true;
    default:
      return false;
  }
}

bool is_vowel(char32_t c) {
  static constexpr char32_t kVowels[] = {
      'a', 'e', 'i', 'o', 'u', 'y',
      // à á â ã ä å æ è é ê ë ì í î ï ò ó ô õ ö ø ù ú û ü ý ÿ
      0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE,
      0xEF, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFF,
      // ā ă ą ē ĕ ė ę ě ĩ ī ĭ į ı ō ŏ ő œ ũ ū ŭ ů ű ų ŷ
      0x101, 0x103, 0x105, 0x113, 0x115, 0x117, 0x119, 0x11B, 0x129, 0x12B, 0x12D, 0x12F,
      0x131, 0x14D, 0x14F, 0x151, 0x153, 0x169, 0x16B, 0x16D, 0x16F, 0x171, 0x173, 0x177,
      // ΐ ά έ ή ί ΰ α ε η ι ο υ ω ϊ ϋ ό ύ ώ
      0x390, 0x3AC, 0x3AD, 0x3AE, 0x3AF, 0x3B0, 0x3B1, 0x3B5, 0x3B7, 0x3B9, 0x3BF, 0x3C5,
      0x3C9, 0x3CA, 0x3CB, 0x3CC, 0x3CD, 0x3CE,
      // а е и о у ъ ы э ю я ё є і ї
      0x430, 0x435, 0x438, 0x43E, 0x443, 0x44A, 0x44B, 0x44D, 0x44E, 0x44F, 0x451, 0x454,
      0x456, 0x457};
  return std::find(std::begin(kVowels), std::end(kVowels), c) != std::end(kVowels);
}

bool is_digit(char32_t c) { return u_isdigit(static_cast<UChar32>(c)); }

// "mister" or "misses" with only A to Z folded.
bool reads_mister(const char32_t (&core)[6]) {
  char folded[6];
  for (int k = 0; k < 6; ++k) {
    char32_t c = core[k];
    if (c >= 'A' && c <= 'Z') c += 32;
    if (c >= 0x80) return false;
    folded[k] = static_cast<char>(c);
  }
  return std::memcmp(folded, "mister", 6) == 0 || std::memcmp(folded, "misses", 6) == 0;
}

}  // namespace

bool piece_has_content(std::string_view piece) {
  if (piece == kWordMarker) return true;
  if (piece.substr(0, kWordMarker.size()) == kWordMarker) piece.remove_prefix(kWordMarker.size());
  for (size_t i = 0; i < piece.size();)
    if (!is_punctuation(utf8_next(piece, i))) return true;
  return false;
}

void describe_word_text(std::string_view text, const char* language, WordTraits& t) {
  t.initial_case = 0;
  t.mister = false;
  t.clause_end = false;
  t.ending = Ending::none;
  t.abbreviation = kPlainWord;

  // The core: from the first character that is not an opening mark to the last that is not a
  // closing mark, as a byte range.
  size_t a = text.size();
  for (size_t i = 0; i < text.size();) {
    size_t at = i;
    if (!is_opening_mark(utf8_next(text, i))) {
      a = at;
      break;
    }
  }
  size_t b = a;
  for (size_t i = a; i < text.size();)
    if (!is_closing_mark(utf8_next(text, i))) b = i;
  if (a >= b) return;
  std::string_view core = text.substr(a, b - a);

  size_t length = 0;
  char32_t six[6] = {};
  char32_t last = 0, before_last = 0;
  bool cased_seen = false;
  for (size_t i = 0; i < core.size();) {
    char32_t c = utf8_next(core, i);
    if (!cased_seen && (letter_case(c) != 0 || is_digit(c))) {
      cased_seen = true;
      t.initial_case = is_digit(c) ? 0 : letter_case(c);
    }
    if (length < 6) six[length] = c;
    ++length;
    before_last = last;
    last = c;
  }
  t.mister = language && std::strcmp(language, "en") == 0 && length == 6 && reads_mister(six);
  t.clause_end = last == ',' || last == ':' || last == ';' || last == 0x2013 || last == 0x2014;

  if (last == '!' || last == '?' || last == 0x2026 || (last == '.' && before_last == '.' && length >= 2)) {
    t.ending = Ending::strong;
    return;
  }
  if (last != '.') return;
  t.ending = Ending::period;

  // The characters before the final full stop, lowered.
  size_t before = 0, digits = 0;
  bool dotted = false, cased = false, vowel = false;
  char32_t first = 0;
  for (size_t i = 0; i < core.size() - 1;) {
    char32_t c = utf8_next(core, i);
    if (before == 0) first = c;
    ++before;
    if (is_digit(c)) ++digits;
    if (c == '.') dotted = true;
    char32_t lower = lower_letter(c);
    if (letter_case(lower) != 0) cased = true;
    if (is_vowel(lower)) vowel = true;
  }
  if (before > 0 && digits == before)
    t.abbreviation = kNumber;
  else if (dotted)
    t.abbreviation = kDotted;
  else if (before == 1 && letter_case(first) == 1)
    t.abbreviation = kInitial;
  else if (cased && !vowel)
    t.abbreviation = kNoVowel;
  else
    t.abbreviation = kPlainWord;
}

}  // namespace zelvor
