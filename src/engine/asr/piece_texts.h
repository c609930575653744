#pragma once
// What stitching and gap recovery need to know about the vocabulary.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "zelvor/recognizer.h"

namespace zelvor {

class PieceTexts {
 public:
  virtual ~PieceTexts() = default;
  // The piece's text, or an empty view for an id outside the vocabulary.
  virtual std::string_view text(uint32_t piece) const = 0;
  // Whether the tokens rendered as text end in ".", "!" or "?".
  virtual bool ends_sentence(const Token* tokens, size_t count) const = 0;
};

// Groups tokens into words: a word starts at the first token and at every later token whose
// piece's text begins with U+2581; an id outside the vocabulary never starts one.
void group_words(const PieceTexts& texts, const Token* tokens, size_t count,
                 std::vector<Word>* words);

}  // namespace zelvor
