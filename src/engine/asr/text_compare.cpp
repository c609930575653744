/*
 * Reduces two token runs to arrays of code points and compares those, so two runs that cut the
 * same words into different pieces can still match. Piece texts are looked up by id, lose a
 * leading word mark, are decoded from UTF-8, filtered of punctuation and, on request, folded to
 * small letters. The test for punctuation pieces shares the decoding and the punctuation set. No
 * state is kept between calls.
 */
#include "engine/asr/text_compare.h"

#include <array>
#include <string_view>

namespace zelvor {

namespace {

constexpr size_t kMostCodePoints = 48;
constexpr std::string_view kWordMark = "\xE2\x96\x81";

// Decodes one UTF-8 character at s[i], advancing i; a malformed byte reads as U+FFFD.
char32_t next_code_point(std::string_view s, size_t* i) {
  const unsigned char b = static_cast<unsigned char>(s[*i]);
  int extra = 0;
  char32_t c = 0;
  // Stray continuation bytes, C0, C1 and F5 upward cannot start a character, so they fall through
  // to the last branch.
  if (b < 0x80) {
    ++*i;
    return b;
  } else if (b >= 0xC2 && b < 0xE0) {
    extra = 1, c = b & 0x1F;
  } else if (b >= 0xE0 && b < 0xF0) {
    extra = 2, c = b & 0x0F;
  } else if (b >= 0xF0 && b < 0xF5) {
    extra = 3, c = b & 0x07;
  } else {
    ++*i;
    return 0xFFFD;
  }
  // The sum is the index of the last byte needed: with i = 1, two extra bytes and a size of 3 it
  // is 3, one past the end.
  if (*i + size_t(extra) >= s.size()) {  // cut short
    ++*i;
    return 0xFFFD;
  }
  for (int k = 1; k <= extra; ++k) {
    const unsigned char t = static_cast<unsigned char>(s[*i + size_t(k)]);
    // Just the lead byte is consumed, so the byte that broke the sequence is read again as a
    // start: E2 41 gives U+FFFD, then 'A'.
    if ((t & 0xC0) != 0x80) {
      ++*i;
      return 0xFFFD;
    }
    c = (c << 6) | (t & 0x3F);
  }
  *i += size_t(extra) + 1;
  return c;
}

std::string_view without_mark(std::string_view t) {
  return t.starts_with(kWordMark) ? t.substr(kWordMark.size()) : t;
}

struct Folded {
  std::array<char32_t, kMostCodePoints> c{};
  size_t n = 0;
};

Folded collect(const PieceTexts& texts, const Token* tokens, size_t count, bool fold) {
  Folded out;
  // The cap counts code points that were kept; skipped punctuation takes no room.
  for (size_t t = 0; t < count && out.n < kMostCodePoints; ++t) {
    const std::string_view s = without_mark(texts.text(tokens[t].piece));
    for (size_t i = 0; i < s.size() && out.n < kMostCodePoints;) {
      const char32_t c = next_code_point(s, &i);
      if (is_compare_punctuation(c)) continue;
      out.c[out.n++] = fold ? fold_case(c) : c;
    }
  }
  return out;
}

}  // namespace

bool is_compare_punctuation(char32_t c) {
  return c == '!' || c == '"' || c == ',' || c == '.' || c == ':' || c == ';' || c == '?';
}

char32_t fold_case(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  // 0xD7 is the multiplication sign, which sits among the Latin-1 capitals.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c == 0x178) return 0xFF;
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 &&
      c != 0x17F) {
    // Capitals and small letters alternate here, but the parity of the capitals changes between
    // ranges: 0x100 goes to 0x101, while the odd 0x141 goes to 0x142.
    const bool even = c % 2 == 0;
    if (even && ((c <= 0x137) || (c >= 0x14A && c <= 0x177))) return c + 1;
    if (!even && ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))) return c + 1;
  }
  return c;
}

bool same_text(const PieceTexts& texts, const Token* a, size_t a_count, const Token* b,
               size_t b_count, bool fold) {
  const Folded x = collect(texts, a, a_count, fold);
  const Folded y = collect(texts, b, b_count, fold);
  // Two runs of nothing but punctuation do not count as equal.
  if (x.n == 0 || x.n != y.n) return false;
  for (size_t i = 0; i < x.n; ++i) {
    if (x.c[i] != y.c[i]) return false;
  }
  return true;
}

bool is_punctuation_piece(const PieceTexts& texts, uint32_t piece) {
  const std::string_view s = without_mark(texts.text(piece));
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size();) {
    if (!is_compare_punctuation(next_code_point(s, &i))) return false;
  }
  return true;
}

}  // namespace zelvor
