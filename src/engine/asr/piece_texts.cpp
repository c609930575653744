/*
 * Turns a flat token run into words that index back into it, each spanning its first token's start
 * to its last token's end.
 */
#include "engine/asr/piece_texts.h"

namespace zelvor {

void group_words(const PieceTexts& texts, const Token* tokens, size_t count,
                 std::vector<Word>* words) {
  words->clear();
  for (size_t i = 0; i < count; ++i) {
    const bool starts = i == 0 || texts.text(tokens[i].piece).starts_with("\xE2\x96\x81");
    if (starts) {
      words->push_back({int32_t(i), 0, tokens[i].frame, 0});
    }
    Word& w = words->back();
    ++w.count;
    w.end = tokens[i].frame + tokens[i].frames;
  }
}

}  // namespace zelvor
