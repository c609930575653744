/*
 * Judges single words for caption breaking: how many characters a reader sees in one, and what its
 * last characters say about a break after it. Only the length walks the text as code points;
 * endings and list entries are compared as byte strings. The list lookups expect a word already
 * through normalize_for_lists, except in_abbreviations, which needs the full stops kept and only
 * the letters lowered. word_ending ties these together: punctuation decides first, and the break
 * word lists matter only when it finds no ending.
 */
#include "format/caption_rules.h"

#include <array>
#include <unordered_set>

#include "util/lower_case.h"
#include "util/utf8.h"

namespace zelvor {

namespace {

bool in_range(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }

bool takes_no_room(char32_t c) {
  return in_range(c, 0x0300, 0x036F) || in_range(c, 0x0483, 0x0489) || in_range(c, 0x1AB0, 0x1AFF) ||
         in_range(c, 0x1DC0, 0x1DFF) || c == 0x200C || c == 0x200D || in_range(c, 0x20D0, 0x20FF) ||
         in_range(c, 0xFE00, 0xFE0F) || in_range(c, 0xFE20, 0xFE2F) || in_range(c, 0x1F3FB, 0x1F3FF) ||
         in_range(c, 0xE0020, 0xE007F) || in_range(c, 0xE0100, 0xE01EF);
}

// Blocks whose characters vanish only directly after a zero-width joiner; elsewhere they count
// like a letter.
bool joined_emoji(char32_t c) {
  return in_range(c, 0x1F000, 0x1FAFF) || in_range(c, 0x2600, 0x27BF) || in_range(c, 0x2300, 0x23FF);
}

bool regional_indicator(char32_t c) { return in_range(c, 0x1F1E6, 0x1F1FF); }

// The size test must come first: with a longer tail the unsigned subtraction would wrap and substr
// would throw.
bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// substr clamps the count, so a word shorter than head just compares unequal.
bool starts_with(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

// Closing quotes and brackets, stripped before an ending is judged.
std::string_view strip_closing(std::string_view w) {
  static constexpr std::array<std::string_view, 7> closers = {"\"", "'", ")", "]", "}", "\u2019", "\u201D"};
  // Starts over after each hit, so closers come off in whatever order they are nested: end.")
  // loses the bracket, then the quote, and leaves the full stop last. A word made only of closers
  // ends up empty, which callers must expect.
  for (bool again = true; again && !w.empty();) {
    again = false;
    for (auto c : closers)
      if (ends_with(w, c)) {
        w.remove_suffix(c.size());
        again = true;
        break;
      }
  }
  return w;
}

using WordSet = std::unordered_set<std::string_view>;

// The bounds only save a hash: no entry is empty or anywhere near 37 bytes long.
bool lookup(const WordSet& set, std::string_view normalized) {
  return normalized.size() >= 1 && normalized.size() <= 37 && set.count(normalized) > 0;
}

}  // namespace

uint32_t caption_length(std::string_view word) {
  uint32_t count = 0;
  bool first = true, after_joiner = false, odd_indicator = false;
  for (size_t i = 0; i < word.size();) {
    char32_t c = utf8_next(word, i);
    // Two flags are four regional indicators: the first and third count, the second and fourth
    // find odd_indicator set and don't, giving 2. A family emoji of three people linked by joiners
    // gives 1, as each joiner takes no room and hides the emoji right after it.
    bool counts = first || !(takes_no_room(c) || (after_joiner && joined_emoji(c)) ||
                             (regional_indicator(c) && odd_indicator));
    if (regional_indicator(c))
      odd_indicator = !odd_indicator;
    else
      odd_indicator = false;
    after_joiner = c == 0x200D;
    first = false;
    count += counts ? 1 : 0;
  }
  return count;
}

bool ends_in_punctuation(std::string_view word) {
  std::string_view w = strip_closing(word);
  if (w.empty()) return false;
  // Testing one byte is enough for the ASCII marks, since no byte of a multi-byte UTF-8 character
  // equals one. The dash and the ellipsis take three bytes and need a string compare.
  char last = w.back();
  return last == '!' || last == ',' || last == '.' || last == ':' || last == ';' || last == '?' ||
         ends_with(w, "\u2014") || ends_with(w, "\u2026");
}

std::string normalize_for_lists(std::string_view word) {
  static constexpr std::array<std::string_view, 19> strip = {
      ".", ",", ";", ":", "!", "?", "(", ")", "[", "]", "{", "}", "\"", "'",
      "\u2026", "\u201C", "\u201D", "\u2018", "\u2019"};
  // Passes repeat until one strips nothing, since removing one mark can expose another that stands
  // earlier in the array. Marks inside the word stay: "don't" keeps its apostrophe, while "U.S."
  // becomes "u.s".
  for (bool again = true; again && !word.empty();) {
    again = false;
    for (auto s : strip) {
      if (starts_with(word, s)) {
        word.remove_prefix(s.size());
        again = true;
      }
      if (ends_with(word, s) && !word.empty()) {
        word.remove_suffix(s.size());
        again = true;
      }
    }
  }
  std::string out = ascii_lower(word);
  // lookup rejects an empty word, so an overlong one matches no list.
  if (out.size() >= 40) out.clear();
  return out;
}

bool in_break_before(std::string_view w) {
  static const WordSet set = {"and", "but", "or", "nor", "yet", "so", "because", "although", "though",
                              "unless", "while", "if", "when", "after", "before", "until", "since",
                              "as", "where", "which", "who", "to", "in", "on", "at", "for", "from",
                              "with", "by", "of", "into", "over", "under", "between", "through",
                              "during", "without"};
  return lookup(set, w);
}

bool in_verbs_before_to(std::string_view w) {
  static const WordSet set = {"going", "have", "has", "had", "having", "got", "used", "ought",
                              "want", "wants", "wanted", "need", "needs", "needed", "able", "supposed"};
  return lookup(set, w);
}

bool in_no_line_end_after(std::string_view w) {
  static const WordSet set = {
      "a", "an", "the", "this", "that", "these", "those", "my", "your", "his", "her", "its", "our",
      "their", "about", "above", "across", "after", "against", "along", "among", "around", "at",
      "before", "behind", "below", "beneath", "beside", "between", "beyond", "by", "despite", "down",
      "during", "except", "for", "from", "in", "inside", "into", "near", "of", "off", "on", "onto",
      "out", "outside", "over", "past", "since", "through", "throughout", "to", "toward", "towards",
      "under", "underneath", "until", "up", "upon", "with", "within", "without", "and", "but", "or",
      "nor", "so", "yet", "because", "although", "though", "unless", "while", "if", "when", "than",
      "as", "once", "whether", "i", "you", "he", "she", "it", "we", "they", "who", "which", "am",
      "is", "are", "was", "were", "be", "been", "being", "have", "has", "had", "do", "does", "did",
      "can", "could", "may", "might", "must", "shall", "should", "will", "would", "not", "never"};
  return lookup(set, w);
}

bool in_abbreviations(std::string_view w) {
  // The entries keep their full stops, so a word from normalize_for_lists would miss them.
  static const WordSet set = {"mr.", "mrs.", "ms.", "dr.", "prof.", "sr.", "jr.", "st.",
                              "vs.", "etc.", "e.g.", "i.e.", "a.m.", "p.m.", "u.s.", "u.k."};
  return set.count(w) > 0;
}

WordEnding word_ending(std::string_view previous, std::string_view previous_normalized,
                       std::string_view next_normalized, bool english) {
  WordEnding out;
  // The ending is judged inside closing quotes, so a quoted sentence still counts as finished.
  std::string_view w = strip_closing(previous);
  if (!w.empty()) {
    auto set = [&](EndingStrength strength, int32_t cost) {
      out.has_ending = true;
      out.strength = strength;
      out.cost = cost;
    };
    // The order matters: "..." has to be tested before "." or an ellipsis would pass for a strong
    // ending. Lower costs make a better place to break, from 0 after "!" to 60 where nothing
    // suggests a break.
    if (ends_with(w, "!") || ends_with(w, "?")) {
      set(EndingStrength::strong, 0);
    } else if (ends_with(w, "\u2026") || ends_with(w, "...") || ends_with(w, "\u2014") || ends_with(w, ":") ||
               ends_with(w, ";")) {
      set(EndingStrength::medium, 10);
    } else if (ends_with(w, ",")) {
      set(EndingStrength::none, 20);
    } else if (ends_with(w, ".")) {
      // In English an initial such as "J." or a listed abbreviation such as "Dr." leaves
      // has_ending false and takes the cost of a plain word below. Past 15 bytes a word cannot be
      // in the list, so it isn't lowered to look it up.
      if (!english) {
        set(EndingStrength::strong, 0);
      } else if (w.size() == 2 && w[0] >= 'A' && w[0] <= 'Z') {
        // an initial: no ending
      } else if (w.size() > 15) {
        set(EndingStrength::strong, 0);
      } else {
        if (!in_abbreviations(ascii_lower(w))) set(EndingStrength::strong, 0);
      }
    }
  }
  if (!out.has_ending) {
    out.cost = 60;
    // Breaking before a word such as "and" costs 25 instead of 60. "to" is the exception after a
    // verb that leans on it: "walked | to" costs 25, "want | to" stays at 60. A comma has already
    // set has_ending, so "home, | and" keeps its 20.
    if (english && in_break_before(next_normalized)) {
      bool verb_to = next_normalized == "to" && in_verbs_before_to(previous_normalized);
      out.cost = verb_to ? 60 : 25;
    }
  }
  return out;
}

}  // namespace zelvor
