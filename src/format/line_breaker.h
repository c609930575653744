#pragma once
// The caption line breaker: one optimisation over every way of grouping timed words into
// captions of at most two lines of 42 characters.
#include <cstddef>
#include <cstdint>

namespace zelvor {

struct CaptionWord {
  const char* text;  // NUL-terminated UTF-8
  int64_t start;     // milliseconds
  int64_t end;
};

// CaptionLayout flags.
inline constexpr uint32_t caption_fast = 1;       // over 20 characters a second
inline constexpr uint32_t caption_brief = 2;      // shown less than 1000 ms
inline constexpr uint32_t caption_over_long = 4;  // breaks the line, length or time rules: nothing else fitted
inline constexpr uint32_t caption_ellipsis = 8;   // ends at a pause in mid-sentence, with "…"

struct CaptionLayout {
  uint64_t first_word;
  uint64_t word_count;
  uint64_t second_line;  // first word of the second line; 0 for one line
  uint32_t length;       // characters, spaces and the ellipsis included
  uint32_t flags;        // caption_* bits
  int64_t start;         // milliseconds
  int64_t end;
};

// Groups `count` words into captions. speakers (one per word) may be null, as may language (a
// code such as "en"; English adds its word rules). Writes at most `room` layouts (room for
// `count` is always enough) and returns the number of captions, or -1 when memory runs out or
// there are more than 1073741823 words.
int64_t break_captions(const CaptionWord* words, size_t count, const uint32_t* speakers,
                       const char* language, int64_t duration_ms, CaptionLayout* out, size_t room);

}  // namespace zelvor
