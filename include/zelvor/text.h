#pragma once
// Sentences, letter case and language identification over recognizer tokens.

#include <cstddef>
#include <cstdint>

#include "zelvor/recognizer.h"

namespace zelvor {

// How tokens read: the seam between the text routines and a vocabulary. A recognizer model
// provides one (vocabulary_of_model in zelvor/model_vocabulary.h); tests bring their own.
struct Vocabulary {
  const void* user = nullptr;
  // The text of piece `id` and its length; an id outside the vocabulary gives "" and 0.
  const char* (*piece)(const void* user, uint32_t id, size_t* length) = nullptr;
  // Renders tokens as text: returns the whole length; stores at most size - 1 bytes and a NUL.
  uint64_t (*text)(const void* user, const Token* tokens, size_t count, char* buffer,
                   size_t size) = nullptr;
  // Groups tokens into words; `words` has room for `count`. Returns the number written.
  uint64_t (*words)(const void* user, const Token* tokens, size_t count, Word* words) = nullptr;
};

// One sentence found among pending tokens.
struct SentenceSpan {
  int32_t first = 0;   // index of its first token
  int32_t count = 0;   // its tokens
  int32_t forced = 0;  // 1: cut because it grew too long
};

// Splits tokens (frames absolute, sorted) into sentences. speakers (one per token) may be null;
// language is a code such as "en" or null when not known. Without `final` the last, unfinished
// sentence is left out. Writes at most `room` spans (room for `count` is always enough); they
// cover a prefix of the tokens in order. Returns the number of spans, or -1 out of memory.
int64_t find_sentences(const Vocabulary* vocabulary, const Token* tokens, size_t count,
                       const int32_t* speakers, const char* language, int final,
                       SentenceSpan* spans, size_t room);

// 1 for an upper-case letter, -1 for a lower-case one, 0 otherwise (Latin, Greek and Cyrillic
// letters only).
int letter_case(char32_t c);

// The lower-case partner of an upper-case letter (by letter_case); anything else unchanged.
char32_t lower_letter(char32_t c);

// The code of the language that `words` (UTF-8 texts) are most likely in, or null when there
// are fewer than 10 usable words or no clear winner. Codes are static strings.
const char* identify_language(const char* const* words, size_t count);

}  // namespace zelvor
