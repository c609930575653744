#pragma once
// What the sentence rules need to know about one word.

#include <cstdint>
#include <string_view>

#include "zelvor/text.h"

namespace zelvor {

enum class Ending : uint8_t { none, period, strong };

// Abbreviation classes of a word ending in a single full stop.
enum Abbreviation : uint8_t {
  kPlainWord = 0,  // "home."
  kInitial = 1,    // "J."
  kDotted = 2,     // "U.S." "e.g."
  kNoVowel = 3,    // "Dr." "Mrs."
  kNumber = 4,     // "1990."
};

struct WordTraits {
  // From the tokens.
  int32_t first = 0, end = 0;              // token range, end exclusive
  int32_t start_frame = 0, end_frame = 0;  // frame of the first token; frame + frames of the last
  int32_t content_end = 0;    // end frame of the last token that is more than punctuation
  int32_t period_frames = 0;  // frames of the last token holding ".", 0 without one
  // From the text.
  int initial_case = 0;       // letter_case of the first cased letter or digit of the core
  bool mister = false;        // "mister" or "misses", English only
  bool clause_end = false;    // the core ends in , : ; – —
  Ending ending = Ending::none;
  uint8_t abbreviation = kPlainWord;  // for Ending::period
};

// Fills the text traits from the word's rendered text. language may be null.
void describe_word_text(std::string_view text, const char* language, WordTraits& traits);

// Whether a piece carries more than punctuation (a bare word marker counts as content).
bool piece_has_content(std::string_view piece);

}  // namespace zelvor
