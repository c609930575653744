/*
 * Wraps a model as a Vocabulary: a table of functions plus an untyped pointer that each function
 * casts back to Model. The table borrows the model, which must outlive it.
 */
#include "zelvor/model_vocabulary.h"

#include "engine/model/model.h"
#include "zelvor/tokens.h"

namespace zelvor {

namespace {

const char* piece(const void* user, uint32_t id, size_t* length) {
  // The unsigned id widens to int64_t, so it cannot turn negative on the way.
  return model_piece(static_cast<const Model*>(user), id, length);
}

uint64_t text(const void* user, const Token* tokens, size_t count, char* buffer, size_t size) {
  return tokens_text(static_cast<const Model*>(user), tokens, count, buffer, size);
}

uint64_t words(const void* user, const Token* tokens, size_t count, Word* out) {
  return tokens_words(static_cast<const Model*>(user), tokens, count, out);
}

}  // namespace

Vocabulary vocabulary_of_model(const Model* model) {
  Vocabulary v;
  v.user = model;
  v.piece = &piece;
  v.text = &text;
  v.words = &words;
  return v;
}

}  // namespace zelvor
