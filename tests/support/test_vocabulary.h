#pragma once
// A small vocabulary for text tests: pieces are made up as scripts name them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zelvor/text.h"

namespace zelvor::testing {

class TestVocabulary {
 public:
  TestVocabulary();

  // Tokens from a script of space-separated items: a piece ("_" stands for the word marker
  // U+2581), optionally with "#N" for a duration of N frames (default 2); "+N" leaves N frames
  // of silence; "<?>" is an id outside the vocabulary. Frames start at `frame` and run on.
  std::vector<Token> say(std::string_view script, int32_t frame = 0);

  const Vocabulary* vocabulary() const { return &vocabulary_; }
  std::string text(const std::vector<Token>& tokens) const;

 private:
  uint32_t intern(const std::string& piece);
  static const char* piece(const void* user, uint32_t id, size_t* length);
  static uint64_t render(const void* user, const Token* tokens, size_t count, char* buffer,
                         size_t size);
  static uint64_t words(const void* user, const Token* tokens, size_t count, Word* words);

  std::vector<std::string> pieces_;
  Vocabulary vocabulary_;
};

constexpr uint32_t kUnknownPiece = 1000000;

}  // namespace zelvor::testing
