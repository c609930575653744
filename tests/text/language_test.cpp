/*
 * Checks language identification from stop words, and the table it rests on. The helpers split a
 * text at spaces and pass the words on as C strings; code makes a null result printable. The tests
 * cover whole sentences, words found in a single list, the lead a language needs over the next
 * one, and the length limit for words. The last test pins the table's order, counts and weights,
 * from which the sums in the other tests follow.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include <unicode/uchar.h>

#include "engine/text/stop_words.h"
#include "util/utf8.h"
#include "zelvor/text.h"

namespace zelvor {
namespace {

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find(' ', i);
    if (j == std::string::npos) j = text.size();
    // Empty stretches between spaces are dropped, so the word count holds real words.
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

const char* identify(const std::string& text) {
  std::vector<std::string> words = split(text);
  std::vector<const char*> pointers;
  // The pointers borrow from words, which must not change before the call.
  for (const std::string& w : words) pointers.push_back(w.c_str());
  return identify_language(pointers.data(), pointers.size());
}

std::string code(const char* c) { return c ? c : "(none)"; }

TEST(IdentifyLanguage, ShortTexts) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"The weather was very nice, and we went out to the park with all of the children.", "en"},
      {"Der Hund war heute nicht mit uns in der Stadt, aber die Katze ist zu Hause.", "de"},
      {"Nous avons mangé avec les enfants dans le jardin, mais il pleuvait sur la ville.", "fr"},
      {"El perro estaba en la casa con los niños, pero no quería salir a la calle.", "es"},
      {"Мы были в городе, но они не хотели идти с нами, потому что было очень холодно.", "ru"},
      {"Η γάτα ήταν στο σπίτι και τα παιδιά έπαιζαν στην αυλή με τους φίλους τους.", "el"},
      {"Wczoraj byliśmy w mieście, ale nie było tam nic, co by nas bardzo zainteresowało.", "pl"},
      {"Het was een mooie dag en we zijn met de kinderen naar het strand gegaan, maar niet lang.", "nl"},
      {"Il cane era nella casa con i bambini, ma non voleva uscire per la strada.", "it"},
      {"Det är inte så att vi har glömt dem, men de flesta av oss kommer inte att vara där.", "sv"},
      {"Ми були в місті, але вони не хотіли йти з нами, тому що було дуже холодно.", "uk"},
      // Upper case and edge punctuation are folded away.
      {"«THE» \"DOG\" WAS (IN) THE HOUSE, AND THE CAT WAS ON THE ROOF!", "en"},
      // Too few words.
      {"the and of to in is was", nullptr},
      // Punctuation-only words do not count towards the ten.
      {"the and of to in is was it -- ...", nullptr},
      // Ten words, none in any list.
      {"zzz qqq xxx vvv kkk jjj www ppp fff ggg", nullptr},
  };
  // Ten words are needed: the row ending in "it -- ..." has ten items, but eight count once the
  // punctuation is left out.
  for (const Case& c : cases) EXPECT_EQ(code(identify(c.text)), code(c.expected)) << c.text;
}

// Ten words only one list holds, written in capitals, name that list's language.
TEST(IdentifyLanguage, EveryLanguageFromItsOwnWordsInCapitals) {
  for (size_t l = 0; l < kLanguageCount; ++l) {
    std::vector<std::string> words;
    for (size_t i = 0; i < kStopWordCount && words.size() < 10; ++i) {
      // languages has one bit per list, so equality with a single bit picks words that no other
      // list shares.
      if (kStopWords[i].languages != (1u << l)) continue;
      std::string_view word = kStopWords[i].word;
      std::string upper;
      // utf8_next moves k past the character it reads, which is why the loop has no step of its
      // own.
      for (size_t k = 0; k < word.size();) utf8_append(upper, u_toupper(utf8_next(word, k)));
      words.push_back(upper);
    }
    ASSERT_EQ(words.size(), 10u) << kLanguageCodes[l];
    std::vector<const char*> pointers;
    for (const std::string& w : words) pointers.push_back(w.c_str());
    EXPECT_EQ(code(identify_language(pointers.data(), pointers.size())), kLanguageCodes[l])
        << words[0] << " " << words[1] << " " << words[2];
  }
}

TEST(IdentifyLanguage, NeedsHalfAgainTheRunnerUp) {
  // "und" is only German, "het" only Dutch: both weigh 464.
  EXPECT_EQ(code(identify("und und het het a1 a2 a3 a4 a5 a6")), "(none)");
  // The a1, a2 and so on fill the text up to ten words. A lead of exactly half again is enough.
  EXPECT_EQ(code(identify("und und und het het a1 a2 a3 a4 a5")), "de");  // 1392 vs 928: exactly 1.5
  // Three words each weigh 1392 on both sides, so neither leads.
  EXPECT_EQ(code(identify("und und und het het het a1 a2 a3 a4")), "(none)");
}

TEST(IdentifyLanguage, OverlongWordsAreSkipped) {
  std::string nine = "the the the the the the the the the ";
  EXPECT_EQ(code(identify(nine + std::string(59, 'x'))), "en");   // last character starts at 58
  // The long word is skipped and doesn't count, which leaves nine words, one too few.
  EXPECT_EQ(code(identify(nine + std::string(61, 'x'))), "(none)");
}

TEST(StopWords, Table) {
  ASSERT_EQ(kStopWordCount, 2064u);
  size_t per_language[kLanguageCount] = {};
  for (size_t i = 0; i < kStopWordCount; ++i) {
    const StopWord& e = kStopWords[i];
    if (i > 0) {
      // Strictly ascending byte order also rules out duplicates.
      EXPECT_LT(std::strcmp(kStopWords[i - 1].word, e.word), 0) << e.word;
    }
    EXPECT_NE(e.languages, 0u);
    // The lookup must return the entry itself, not an equal one elsewhere.
    EXPECT_EQ(find_stop_word(e.word), &e);
    // Adds one to each language whose bit is set; a shared word counts for several.
    for (size_t l = 0; l < kLanguageCount; ++l) per_language[l] += (e.languages >> l) & 1;
  }
  for (size_t l = 0; l < kLanguageCount; ++l) EXPECT_EQ(per_language[l], 100u) << kLanguageCodes[l];
  EXPECT_EQ(find_stop_word("zzz"), nullptr);
  const int32_t weights[] = {464, 364, 306, 264, 232, 206, 184, 164, 147, 132, 118};
  for (uint32_t k = 1; k <= 11; ++k) {
    // (1 << k) - 1 sets the k lowest bits, a word shared by k lists. The weight falls as k grows:
    // 464 for one list, 364 for two, 118 for eleven.
    EXPECT_EQ(stop_word_weight((1u << k) - 1), weights[k - 1]);
  }
  // A few entries spelled out: a word shared by several lists, and the Maltese one with ’.
  const StopWord* a = find_stop_word("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(std::popcount(a->languages), 11);
  EXPECT_NE(find_stop_word("b\xE2\x80\x99mod"), nullptr);
  EXPECT_NE(find_stop_word("fid-dinja"), nullptr);
}

}  // namespace
}  // namespace zelvor
