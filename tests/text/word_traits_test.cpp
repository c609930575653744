/*
 * Checks what describe_word_text reads from one written word: the case it starts with, how it
 * ends, what kind of abbreviation its full stop may mark, and whether it closes a clause or is an
 * English title word. Each row fills a fresh WordTraits and compares it field by field.
 * piece_has_content is checked separately, on single vocabulary pieces instead of whole words.
 */
#include "engine/text/word_traits.h"

#include <gtest/gtest.h>

namespace zelvor {
namespace {

TEST(WordTraits, FromText) {
  struct Case {
    const char* text;
    const char* language;
    // Taken from the first letter or digit, past opening quotes and brackets: 1 for upper case, -1
    // for lower case, 0 for a digit or when there is neither.
    int initial_case;
    Ending ending;
    // Compared only in rows whose ending is Ending::period; in the others kPlainWord is a filler.
    int abbreviation;
    bool clause_end;
    bool mister;
  };
  // Near pairs show where the rules part. J. is an initial but j. merely lacks a vowel, 1990. is a
  // number but 3rd. is not, and ул. is a plain word because у counts as a vowel while гр. has
  // none. Two full stops already make a strong ending, and mıster with a dotless ı is not mister.
  const Case cases[] = {
      {"home.", nullptr, -1, Ending::period, kPlainWord, false, false},
      {"Dr.", nullptr, 1, Ending::period, kNoVowel, false, false},
      {"Mrs.", nullptr, 1, Ending::period, kNoVowel, false, false},
      {"U.S.", nullptr, 1, Ending::period, kDotted, false, false},
      {"e.g.", nullptr, -1, Ending::period, kDotted, false, false},
      {"J.", nullptr, 1, Ending::period, kInitial, false, false},
      {"j.", nullptr, -1, Ending::period, kNoVowel, false, false},
      {"1990.", nullptr, 0, Ending::period, kNumber, false, false},
      {"3rd.", nullptr, 0, Ending::period, kNoVowel, false, false},
      {"Ž.", nullptr, 1, Ending::period, kInitial, false, false},
      {"ул.", nullptr, -1, Ending::period, kPlainWord, false, false},
      {"гр.", nullptr, -1, Ending::period, kNoVowel, false, false},
      {"stop.\"", nullptr, -1, Ending::period, kPlainWord, false, false},
      {"(\"Well.\")", nullptr, 1, Ending::period, kPlainWord, false, false},
      {"wait...", nullptr, -1, Ending::strong, kPlainWord, false, false},
      {"wait..", nullptr, -1, Ending::strong, kPlainWord, false, false},
      {"What?", nullptr, 1, Ending::strong, kPlainWord, false, false},
      {"¡Hola!", nullptr, 1, Ending::strong, kPlainWord, false, false},
      {"so…", nullptr, -1, Ending::strong, kPlainWord, false, false},
      {"well,", nullptr, -1, Ending::none, kPlainWord, true, false},
      {"then—", nullptr, -1, Ending::none, kPlainWord, true, false},
      {"«Ёлка»", nullptr, 1, Ending::none, kPlainWord, false, false},
      {"'42'", nullptr, 0, Ending::none, kPlainWord, false, false},
      {"\"\"", nullptr, 0, Ending::none, kPlainWord, false, false},
      {"mister", "en", -1, Ending::none, kPlainWord, false, true},
      {"Misses", "en", 1, Ending::none, kPlainWord, false, true},
      {"\"MISTER\"", "en", 1, Ending::none, kPlainWord, false, true},
      {"mister", "fr", -1, Ending::none, kPlainWord, false, false},
      {"mister", nullptr, -1, Ending::none, kPlainWord, false, false},
      {"mister,", "en", -1, Ending::none, kPlainWord, true, false},
      {"mıster", "en", -1, Ending::none, kPlainWord, false, false},
  };
  for (const Case& c : cases) {
    WordTraits t;
    describe_word_text(c.text, c.language, t);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(t.initial_case, c.initial_case);
    EXPECT_EQ(t.ending, c.ending);
    if (c.ending == Ending::period) {
      EXPECT_EQ(t.abbreviation, c.abbreviation);
    }
    EXPECT_EQ(t.clause_end, c.clause_end);
    EXPECT_EQ(t.mister, c.mister);
  }
}

TEST(WordTraits, PieceContent) {
  EXPECT_TRUE(piece_has_content("\xE2\x96\x81"));  // a bare word marker
  // The literal is split because a is a hex digit and would otherwise be read as part of the \x81
  // escape.
  EXPECT_TRUE(piece_has_content("\xE2\x96\x81" "a"));
  EXPECT_FALSE(piece_has_content("\xE2\x96\x81."));
  EXPECT_FALSE(piece_has_content(".\""));
  EXPECT_FALSE(piece_has_content("\xE2\x80\x9D\xE2\x80\xA6"));  // ” …
  EXPECT_TRUE(piece_has_content("\xE2\x80\x9C" "x"));
  EXPECT_FALSE(piece_has_content(""));
}

}  // namespace
}  // namespace zelvor
