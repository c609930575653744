#include "engine/text/stop_words.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zelvor {

const char* const kLanguageCodes[kLanguageCount] = {
    "bg", "cs", "da", "de", "el", "en", "es", "et", "fi", "fr", "hr", "hu", "it",
    "lt", "lv", "mt", "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sv", "uk"};

const StopWord* find_stop_word(std::string_view word) {
  const StopWord* end = kStopWords + kStopWordCount;
  // Byte order: std::string_view compares chars as unsigned through char_traits.
  const StopWord* it = std::lower_bound(kStopWords, end, word, [](const StopWord& e, std::string_view w) {
    return std::string_view(e.word) < w;
  });
  if (it == end || std::string_view(it->word) != word) return nullptr;
  return it;
}

int32_t stop_word_weight(uint32_t languages) {
  // round(100 x log2(25 / k)) for k = 1 .. 25, worked out once so no libm rounding enters.
  static constexpr int32_t kWeights[kLanguageCount + 1] = {
      0,   464, 364, 306, 264, 232, 206, 184, 164, 147, 132, 118, 106, 94,
      84,  74,  64,  56,  47,  40,  32,  25,  18,  12,  6,   0};
  return kWeights[std::popcount(languages)];
}

}  // namespace zelvor
