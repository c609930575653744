#pragma once
// The stop-word table language identification scores with.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zelvor {

constexpr size_t kLanguageCount = 25;

// The languages in scoring order; earlier ones win ties.
extern const char* const kLanguageCodes[kLanguageCount];

struct StopWord {
  const char* word;    // lower case, UTF-8
  uint32_t languages;  // bit i: the list of kLanguageCodes[i] holds it
};

// Every word of the 25 lists once, sorted by bytes.
extern const StopWord kStopWords[];
extern const size_t kStopWordCount;

// The entry of `word`, or null.
const StopWord* find_stop_word(std::string_view word);

// round(100 x log2(25 / k)) for a word in k lists: rarer words weigh more.
int32_t stop_word_weight(uint32_t languages);

}  // namespace zelvor
