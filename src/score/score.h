#pragma once
// Comparing a transcript with a reference text: word error rate and character edits.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvor {

struct Score {
  // The first differing stretches in text order, at most kMaxDiffPairs: (reference excerpt,
  // hypothesis excerpt), the stretch between » and «, with one word of context each side.
  std::vector<std::pair<std::string, std::string>> diff;
  uint64_t words = 0;        // normalized reference words
  uint64_t word_errors = 0;  // word edit distance over normalized words
  double wer = 0;            // word_errors x 100 / words; 0 without reference words
  uint64_t char_edits = 0;   // character edits over the differing stretches
  bool identical = false;    // the raw word sequences are equal
};

inline constexpr size_t kMaxDiffPairs = 8;

// Scores `hypothesis` against `reference` (UTF-8). Ignores case and punctuation for the word
// error rate, sees them for character edits. Throws std::bad_alloc when the table of the
// differing middle (one byte per pair of middle words) does not fit in memory.
Score score_texts(std::string_view reference, std::string_view hypothesis);

}  // namespace zelvor
