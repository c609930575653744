#pragma once
// Rendering a recognizer's tokens as words and text.
#include <cstddef>
#include <cstdint>

#include "zelvor/recognizer.h"

namespace zelvor {

// Renders tokens as UTF-8 text. Returns the whole text's length whatever `size`; stores at most
// size - 1 bytes (never part of a character) and a NUL.
uint64_t tokens_text(const Model* model, const Token* tokens, size_t count, char* buffer, size_t size);

// Groups tokens into words (a word starts at the first token and at every piece beginning with
// U+2581). `words` must have room for `count` entries; returns the number written.
uint64_t tokens_words(const Model* model, const Token* tokens, size_t count, Word* words);

}  // namespace zelvor
