/*
 * Holds the text comparison helpers against small tables: folding a code point's case, comparing
 * two token runs by their text, and telling pieces of pure punctuation from others. FakePieces
 * stands in for the vocabulary, filled through tokens or from a list whose positions serve as ids.
 */
#include "engine/asr/text_compare.h"

#include <gtest/gtest.h>

#include "fake_pieces.h"

namespace zelvor {
namespace {

TEST(FoldCase, Table) {
  // Mostly the edges of ranges and the gaps inside them, such as 0xD7, which stays as it is
  // between 0xC0 and 0xDE. From 0x100 on, parity matters: 0x136 folds to the next code point, but
  // so does the odd 0x139, and 0x14A is even again.
  const std::pair<char32_t, char32_t> cases[] = {
      {'A', 'a'},       {'Z', 'z'},       {'a', 'a'},       {'[', '['},
      {0xC0, 0xE0},     {0xDE, 0xFE},     {0xD7, 0xD7},     {0xDF, 0xDF},
      {0x391, 0x3B1},   {0x3AB, 0x3CB},   {0x3A2, 0x3A2},   {0x410, 0x430},
      {0x42F, 0x44F},   {0x400, 0x450},   {0x40F, 0x45F},   {0x178, 0xFF},
      {0x100, 0x101},   {0x101, 0x101},   {0x136, 0x137},   {0x130, 0x130},
      {0x131, 0x131},   {0x138, 0x138},   {0x139, 0x13A},   {0x147, 0x148},
      {0x149, 0x149},   {0x14A, 0x14B},   {0x176, 0x177},   {0x179, 0x17A},
      {0x17D, 0x17E},   {0x17F, 0x17F},   {0x17E, 0x17E},
  };
  for (auto [in, want] : cases) EXPECT_EQ(uint32_t(fold_case(in)), uint32_t(want)) << uint32_t(in);
}

TEST(SameText, FoldingPunctuationAndLimits) {
  test::FakePieces p({});
  auto run = [&](std::initializer_list<std::pair<std::string, int>> parts) {
    return p.tokens(parts);
  };
  struct Case {
    std::vector<Token> a, b;
    bool fold, want;
  };
  // With 60 equal letters the difference is the 61st and goes unseen; with 47 it is the 48th and
  // still counts, which also shows that the leading mark is not counted.
  const std::string long_a(60, 'x');
  const Case cases[] = {
      {run({{"_And", 0}}), run({{"_and", 0}}), true, true},
      {run({{"_And", 0}}), run({{"_and", 0}}), false, false},
      {run({{"_world", 0}, {",", 0}}), run({{"_world", 0}}), false, true},
      {run({{"_wor", 0}, {"ld", 0}}), run({{"_world", 0}}), false, true},
      {run({{"_\"Hi!\"", 0}}), run({{"_hi", 0}}), true, true},
      {run({{",", 0}}), run({{",", 0}}), true, false},  // nothing left to compare
      {run({{"_ab", 0}}), run({{"_abc", 0}}), true, false},
      {run({{"_\xC3\x89t\xC3\xA9", 0}}), run({{"_\xC3\xA9t\xC3\xA9", 0}}), true, true},
      // Only the first 48 code points count.
      {run({{"_" + long_a + "a", 0}}), run({{"_" + long_a + "b", 0}}), false, true},
      {run({{"_" + std::string(47, 'x') + "a", 0}}),
       run({{"_" + std::string(47, 'x') + "b", 0}}), false, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(same_text(p, c.a.data(), c.a.size(), c.b.data(), c.b.size(), c.fold), c.want)
        << "case " << i;
  }
}

TEST(PunctuationPiece, OnlyPunctuationAfterTheMark) {
  test::FakePieces p({"\xE2\x96\x81,", ".", "\xE2\x96\x81", "a.", "?!"});
  EXPECT_TRUE(is_punctuation_piece(p, 0));
  EXPECT_TRUE(is_punctuation_piece(p, 1));
  EXPECT_FALSE(is_punctuation_piece(p, 2));  // empty after the mark
  EXPECT_FALSE(is_punctuation_piece(p, 3));
  EXPECT_TRUE(is_punctuation_piece(p, 4));
  // An id beyond the five pieces gives false.
  EXPECT_FALSE(is_punctuation_piece(p, 99));
}

}  // namespace
}  // namespace zelvor
