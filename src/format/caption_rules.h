#pragma once
// The per-word rules of caption breaking: how long a word reads, what its ending says, and
// what English expects around it.
#include <cstdint>
#include <string>
#include <string_view>

namespace zelvor {

// Characters as a reader counts them: combining marks, joiners, variation selectors, skin
// tones, tag characters, the emoji after a zero-width joiner and the second of each pair of
// regional indicators take no room. The first code point always counts.
uint32_t caption_length(std::string_view word);

enum class EndingStrength { none, medium, strong };

// What the end of a word says about a break after it.
struct WordEnding {
  bool has_ending = false;
  EndingStrength strength = EndingStrength::none;
  int32_t cost = 60;  // N: the cost of ending a line or caption here
};

// The ending of `previous` as the break before the next word sees it; the English rules also
// read both words as normalize_for_lists gives them.
WordEnding word_ending(std::string_view previous, std::string_view previous_normalized,
                       std::string_view next_normalized, bool english);

// After its closing quotes and brackets, the word ends in ! , . : ; ? — or ….
bool ends_in_punctuation(std::string_view word);

// A word as the English lists match it: outer punctuation and quotes stripped, A-Z lowered;
// empty for 40 bytes or more.
std::string normalize_for_lists(std::string_view word);

// English list lookups over a normalized word.
bool in_break_before(std::string_view normalized);
bool in_verbs_before_to(std::string_view normalized);
bool in_no_line_end_after(std::string_view normalized);
bool in_abbreviations(std::string_view lowered);

}  // namespace zelvor
