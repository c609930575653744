#include "zelvor/text.h"
#include "zelvor/tokens.h"

namespace zelvor {

// The model's piece accessor, declared here rather than through the model's internal header,
// whose records are not for this side of the engine.
const char* model_piece(const Model* model, int64_t id, size_t* length);

namespace {

const char* piece(const void* user, uint32_t id, size_t* length) {
  return model_piece(static_cast<const Model*>(user), id, length);
}

uint64_t text(const void* user, const Token* tokens, size_t count, char* buffer, size_t size) {
  return tokens_text(static_cast<const Model*>(user), tokens, count, buffer, size);
}

uint64_t words(const void* user, const Token* tokens, size_t count, Word* out) {
  return tokens_words(static_cast<const Model*>(user), tokens, count, out);
}

}  // namespace

TokenReader token_reader_of_model(const Model* model) {
  TokenReader reader;
  reader.user = model;
  reader.piece = &piece;
  reader.text = &text;
  reader.words = &words;
  return reader;
}

}  // namespace zelvor
