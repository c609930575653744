/*
 * Pins down how a hypothesis text is scored against a reference: word counts, word errors,
 * character edits and marked excerpts of the places that differ. The main checks go through
 * score_texts and read the returned Score; the rest call word splitting, stretch finding and edit
 * distance directly. Word errors are judged on normalized words, while char_edits, identical and
 * diff also see case and punctuation, so a row can have no word errors and still carry a diff.
 */
#include "score/score.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "score/edit_distance.h"
#include "score/score_words.h"
#include "score/stretches.h"

namespace zelvor {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(Score, Cases) {
  struct Case {
    const char* reference;
    const char* hypothesis;
    uint64_t words, word_errors, char_edits;
    bool identical;
    // Each pair is the reference excerpt, then the hypothesis excerpt. The marks » and « enclose
    // the differing text, with at most one matching word on either side as context.
    Pairs diff;
  };
  // Separating spaces count as characters: "a b c" against "a c" loses the letter b and one space,
  // hence 2 edits, and "" against "one two" gains six letters and a space, hence 7.
  const Case cases[] = {
      {"the cat sat", "the cat sat", 3, 0, 0, true, {}},
      {"the  cat\nsat\t", "\tthe cat sat", 3, 0, 0, true, {}},
      {"", "", 0, 0, 0, true, {}},
      {"Hello world", "hello world", 2, 0, 1, false, {{"»Hello« world", "»hello« world"}}},
      {"Hello, world.", "Hello world", 2, 0, 2, false, {{"»Hello, world.«", "»Hello world«"}}},
      {"a b c", "a c", 3, 1, 2, false, {{"a »b« c", "a »« c"}}},
      {"a b", "", 2, 2, 3, false, {{"»a b«", "»«"}}},
      {"", "one two", 0, 2, 7, false, {{"»«", "»one two«"}}},
      {"a b", "a x b", 2, 1, 2, false, {{"a »« b", "a »x« b"}}},
      // A match between two edits splits them into two stretches.
      {"x a y", "a", 3, 2, 4, false, {{"»x« a", "»« a"}, {"a »y«", "a »«"}}},
      // A word that differs in case alone costs one edit; "Cat," costs only its comma.
      {"The Cat, sat", "the cat sat", 3, 0, 2, false, {{"»The Cat,« sat", "»the cat« sat"}}},
      // Case-only pairs are found wherever they stand in the stretch.
      {"A a", "a A", 2, 0, 2, false, {{"»A a«", "»a A«"}}},
      // Other scripts.
      {"Привет, мир", "привет мир", 2, 0, 1, false, {{"»Привет,« мир", "»привет« мир"}}},
      {"Καλημέρα κόσμε", "καλημέρα κόσμε", 2, 0, 1, false,
       {{"»Καλημέρα« κόσμε", "»καλημέρα« κόσμε"}}},
      {"ΣΟΦΙΑ", "σοφια", 1, 0, 1, false, {{"»ΣΟΦΙΑ«", "»σοφια«"}}},
      {"你好 世界", "你好 世間", 2, 1, 1, false, {{"你好 »世界«", "你好 »世間«"}}},
      // The ASCII apostrophe is part of a word, the typographic one is not.
      {"don’t stop", "dont stop", 2, 0, 1, false, {{"»don’t« stop", "»dont« stop"}}},
      {"don't stop", "dont stop", 2, 1, 1, false, {{"»don't« stop", "»dont« stop"}}},
      // Numbers of every kind are words; a lone dash is not.
      {"in 1990 about ½ of Ⅻ", "in 1990 about 1/2 of Ⅻ", 6, 1, 3, false,
       {{"about »½« of", "about »1/2« of"}}},
      {"wait -- what", "wait what", 2, 0, 3, false, {{"wait »--« what", "wait »« what"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reference) + " | " + c.hypothesis);
    Score s = score_texts(c.reference, c.hypothesis);
    EXPECT_EQ(s.words, c.words);
    EXPECT_EQ(s.word_errors, c.word_errors);
    // Without reference words the percentage would divide by zero, so 0 is expected even where
    // word_errors is not.
    EXPECT_DOUBLE_EQ(s.wer, c.words ? c.word_errors * 100.0 / c.words : 0.0);
    EXPECT_EQ(s.char_edits, c.char_edits);
    EXPECT_EQ(s.identical, c.identical);
    EXPECT_EQ(s.diff, c.diff);
  }
}

TEST(Score, WerIsAPercentOfReferenceWords) {
  EXPECT_DOUBLE_EQ(score_texts("a b c", "a c").wer, 100.0 / 3);
  EXPECT_EQ(score_texts("", "many words here").wer, 0.0);
  EXPECT_EQ(score_texts("", "many words here").word_errors, 3u);
}

TEST(Score, KeepsEightPairsButCountsEveryStretch) {
  std::string reference, hypothesis;
  // The matching words w0 to w9 keep neighbouring changes from merging, so there are ten separate
  // stretches.
  for (int k = 0; k < 10; ++k) {
    reference += "w" + std::to_string(k) + " old ";
    hypothesis += "w" + std::to_string(k) + " new ";
  }
  Score s = score_texts(reference, hypothesis);
  // This has to stop the test on failure, because the lines below index the list up to 7. The
  // totals further down still cover all ten stretches.
  ASSERT_EQ(s.diff.size(), kMaxDiffPairs);
  EXPECT_EQ(s.diff[0], (std::pair<std::string, std::string>{"w0 »old« w1", "w0 »new« w1"}));
  EXPECT_EQ(s.diff[7].first, "w7 »old« w8");
  EXPECT_EQ(s.char_edits, 30u);  // "old" to "new": three letters, ten times
  EXPECT_EQ(s.word_errors, 10u);
}

TEST(Score, ExcerptsAreUtf8) {
  // The byte 0xE9 opens a multi-byte UTF-8 sequence, but a space follows, so it is malformed. The
  // excerpt must show U+FFFD instead of passing the raw byte on.
  Score s = score_texts("a caf\xE9 b", "a cafe b");
  ASSERT_EQ(s.diff.size(), 1u);
  EXPECT_EQ(s.diff[0].first, "a »caf\uFFFD« b");
  EXPECT_EQ(s.word_errors, 1u);
}

TEST(ScoreWords, Splitting) {
  EXPECT_EQ(raw_words(" a\u00A0b\u2003c\r\n\td "),
            (std::vector<std::string_view>{"a", "b", "c", "d"}));
  // A token without letters or digits, such as the dashes, vanishes altogether. Lower-casing can
  // lengthen a word: İ becomes i plus a combining dot.
  EXPECT_EQ(normalized_words("Hello, WORLD! -- «Ünïcode» İ 3rd"),
            (std::vector<std::string>{"hello", "world", "ünïcode", "i\u0307", "3rd"}));
}

// Only the differing middle gets a table: long texts that differ in a few nearby places stay
// small.
TEST(Stretches, TableCoversOnlyTheMiddle) {
  std::vector<std::string> words;
  for (int k = 0; k < 10000; ++k) words.push_back("w" + std::to_string(k));
  std::vector<std::string> changed = words;
  changed[5000] = "x";
  changed[5010] = "y";
  // The views borrow from words and changed, so neither vector may be altered from here on.
  std::vector<std::string_view> a(words.begin(), words.end()), b(changed.begin(), changed.end());
  Stretches s = find_stretches(a, b);
  ASSERT_EQ(s.list.size(), 2u);
  EXPECT_EQ(s.list[0].a0, 5000u);
  EXPECT_EQ(s.list[1].b1, 5011u);
  // Cutting the common start and end leaves words 5000 to 5010, 11 on each side. One extra row and
  // column make 12 by 12, or 144 bytes, where the whole texts would need about 100 million.
  EXPECT_EQ(s.table_bytes, 12u * 12u);
}

}  // namespace
}  // namespace zelvor

namespace zelvor {
namespace {

TEST(EditDistance, Table) {
  struct Case {
    std::u32string a, b;
    uint64_t expected;
  };
  // Swapping neighbours is no single edit, so "ab" to "ba" costs 2. "abcdef" to "azced" costs 3: b
  // becomes z, d goes, f becomes d.
  const Case cases[] = {
      {U"kitten", U"sitting", 3}, {U"flaw", U"lawn", 2}, {U"", U"abc", 3}, {U"abc", U"", 3},
      {U"abcdef", U"azced", 3},   {U"aaa", U"aaaa", 1},  {U"same", U"same", 0},
      {U"ab", U"ba", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(edit_distance(c.a, c.b), c.expected);
}

}  // namespace
}  // namespace zelvor
