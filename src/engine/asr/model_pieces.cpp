/*
 * Answers vocabulary questions from the model, rendering tokens to text to see how a sentence
 * ends.
 */
#include "engine/asr/model_pieces.h"

#include <string>

#include "engine/model/model.h"
#include "zelvor/tokens.h"

namespace zelvor {

std::string_view ModelPieces::text(uint32_t piece) const {
  size_t n = 0;
  const char* s = model_piece(model_, piece, &n);
  return std::string_view(s, n);
}

bool ModelPieces::ends_sentence(const Token* tokens, size_t count) const {
  char small[256];
  const uint64_t n = tokens_text(model_, tokens, count, small, sizeof small);
  char last = 0;
  if (n == 0) return false;
  // n is the full text length even when small could not hold it, so a longer text is rendered
  // again with room for a terminator.
  if (n < sizeof small) {
    last = small[n - 1];
  } else {
    std::string big(n + 1, '\0');
    tokens_text(model_, tokens, count, big.data(), big.size());
    last = big[n - 1];
  }
  return last == '.' || last == '!' || last == '?';
}

}  // namespace zelvor
