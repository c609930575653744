#pragma once
// Splitting texts into words for scoring, and the case folding scoring uses.

#include <string>
#include <string_view>
#include <vector>

namespace zelvor {

// The text split at runs of Unicode white space; no word is empty. Views into `text`.
std::vector<std::string_view> raw_words(std::string_view text);

// Each raw word with only letters (Alphabetic), numbers (Nd, Nl, No) and the ASCII apostrophe
// kept, lower-cased; empty results dropped.
std::vector<std::string> normalized_words(std::string_view text);

// Every character replaced by its full lower-case mapping (which may be longer).
std::u32string lower_chars(std::string_view text);
std::string lower_text(std::string_view text);

}  // namespace zelvor
