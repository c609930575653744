/*
 * Pins down two functions on single letters: letter_case, which gives 1 for upper case, -1 for
 * lower case and 0 otherwise, and lower_letter, which lowers a capital and returns other input
 * unchanged. Many rows sit at the edges of Latin, Greek and Cyrillic ranges, where an off-by-one
 * bound would show.
 */
#include <gtest/gtest.h>

#include "zelvor/text.h"

namespace zelvor {
namespace {

TEST(LetterCase, Table) {
  struct Case {
    char32_t c;
    int expected;
  };
  // Capitals and small letters alternate here, but the parity flips between runs: 0x132 is an even
  // capital, 0x139 an odd one, 0x14A even again. Zero does not mean caseless: 0x531 and 0x1E9E are
  // capitals in Unicode and still expect 0.
  const Case cases[] = {
      {U'A', 1},     {U'z', -1},    {U'×', 0},     {U'÷', 0},     {U'À', 1},     {U'ß', -1},
      {U'ÿ', -1},    {0x100, 1},    {0x12F, -1},   {U'İ', 1},     {U'ı', -1},    {0x132, 1},
      {U'ĸ', -1},    {0x139, 1},    {0x148, -1},   {U'ŉ', -1},    {0x14A, 1},    {U'Ÿ', 1},
      {0x179, 1},    {0x17E, -1},   {U'ſ', -1},    {U'Ș', 1},     {U'ș', -1},    {U'Ά', 1},
      {U'ΐ', -1},    {U'Α', 1},     {0x3A2, 0},    {U'Ϋ', 1},     {U'ς', -1},    {U'ώ', -1},
      {U'Ѐ', 1},     {U'Я', 1},     {U'а', -1},    {U'џ', -1},    {U'Ґ', 1},     {U'ґ', -1},
      {0x4BE, 1},    {0x4BF, -1},   {0x1C4, 0},    {0x531, 0},    {U'µ', 0},     {U'ª', 0},
      {U'1', 0},     {U'.', 0},     {0x1E9E, 0},   {0x4C0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(letter_case(c.c), c.expected) << std::hex << uint32_t(c.c);
}

TEST(LetterCase, LowerMapping) {
  struct Case {
    char32_t upper, lower;
  };
  // İ goes to its neighbour ı, one code point up, and not to a plain i.
  const Case cases[] = {
      {U'A', U'a'}, {U'Þ', U'þ'}, {U'Ω', U'ω'}, {U'Ϋ', U'ϋ'}, {U'Я', U'я'}, {U'Ѐ', U'ѐ'},
      {U'Џ', U'џ'}, {U'Ά', U'ά'}, {U'Έ', U'έ'}, {U'Ί', U'ί'}, {U'Ό', U'ό'}, {U'Ύ', U'ύ'},
      {U'Ώ', U'ώ'}, {U'Ÿ', U'ÿ'}, {U'Ā', U'ā'}, {U'Ĺ', U'ĺ'}, {U'İ', U'ı'}, {U'Ґ', U'ґ'},
      {U'Ș', U'ș'}, {U'a', U'a'}, {U'×', U'×'}, {U'ß', U'ß'}, {0x531, 0x531}, {U'7', U'7'},
  };
  for (const Case& c : cases) EXPECT_EQ(lower_letter(c.upper), c.lower) << std::hex << uint32_t(c.upper);
}

}  // namespace
}  // namespace zelvor
