#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "engine/text/word_traits.h"
#include "zelvor/text.h"

namespace zelvor {

namespace {

// Thresholds in encoder frames.
constexpr int32_t kLongestSentence = 375;
constexpr int32_t kCutWindowFirst = 125;
constexpr int32_t kCutWindowLast = 250;
constexpr int32_t kLongPeriod = 2;  // a full stop spoken this long ends the sentence
constexpr int32_t kLongPause = 6;   // so does this much silence after an abbreviation

constexpr size_t kFirstTextBuffer = 64;

std::string_view piece_of(const Vocabulary& v, uint32_t id) {
  size_t length = 0;
  const char* text = v.piece(v.user, id, &length);
  return text ? std::string_view(text, length) : std::string_view();
}

// Describes every word of the tokens.
void describe_words(const Vocabulary& v, const Token* tokens, size_t count, const char* language,
                    std::vector<WordTraits>& traits) {
  std::vector<Word> words(count);
  words.resize(v.words(v.user, tokens, count, words.data()));
  traits.resize(words.size());
  std::vector<char> text(kFirstTextBuffer);
  for (size_t w = 0; w < words.size(); ++w) {
    const Word& word = words[w];
    WordTraits& t = traits[w];
    t.first = word.first;
    t.end = word.first + word.count;
    t.start_frame = word.start;
    t.end_frame = word.end;
    t.content_end = word.end;
    for (int32_t k = t.end - 1; k >= t.first; --k) {
      if (piece_has_content(piece_of(v, tokens[k].piece))) {
        t.content_end = tokens[k].frame + tokens[k].frames;
        break;
      }
    }
    t.period_frames = 0;
    for (int32_t k = t.end - 1; k >= t.first; --k) {
      if (piece_of(v, tokens[k].piece).find('.') != std::string_view::npos) {
        t.period_frames = tokens[k].frames;
        break;
      }
    }
    uint64_t length = v.text(v.user, tokens + t.first, word.count, text.data(), text.size());
    if (length >= text.size()) {
      size_t size = text.size();
      while (length >= size) size *= 2;
      text.resize(size);
      length = v.text(v.user, tokens + t.first, word.count, text.data(), text.size());
    }
    describe_word_text(std::string_view(text.data(), length), language, t);
  }
}

bool ends_sentence(const WordTraits& w, const WordTraits& next, const char* language) {
  if (w.ending == Ending::none) return false;
  if (next.initial_case == -1 && !next.mister) return false;
  if (w.ending == Ending::strong || w.abbreviation == kPlainWord) return true;
  bool german = language && std::strcmp(language, "de") == 0;
  if (w.abbreviation == kNumber && !german) return true;
  return w.period_frames > kLongPeriod || next.start_frame - w.content_end > kLongPause;
}

// The word at which an over-long sentence (words first .. last) is cut: after the last clause
// end that closes 125 to 250 frames in; else, with a word closing in that window, the word
// held from the sentence's second word on and replaced by every later one in the window whose
// pause is at least as wide; else after the widest pause (the later of equals).
size_t split_word(const std::vector<WordTraits>& words, size_t first, size_t last, int32_t b) {
  size_t after_clause = 0, held = 0, widest = 0;
  bool any_in_window = false;
  int32_t bar = 0, widest_pause = 0;
  for (size_t y = first + 1; y <= last; ++y) {
    const WordTraits& p = words[y - 1];
    int32_t pause = words[y].start_frame - p.end_frame;
    int32_t into = p.end_frame - b;
    bool in_window = into >= kCutWindowFirst && into <= kCutWindowLast;
    if (in_window) {
      any_in_window = true;
      if (p.clause_end) after_clause = y;
    }
    if (y == first + 1 || (in_window && pause >= bar)) {
      held = y;
      bar = pause;
    }
    if (widest == 0 || pause >= widest_pause) {
      widest = y;
      widest_pause = pause;
    }
  }
  if (after_clause) return after_clause;
  if (any_in_window) return held;
  return widest;
}

}  // namespace

int64_t find_sentences(const Vocabulary* vocabulary, const Token* tokens, size_t count,
                       const int32_t* speakers, const char* language, int final,
                       SentenceSpan* spans, size_t room) {
  if (count == 0) return 0;
  try {
    std::vector<WordTraits> words;
    describe_words(*vocabulary, tokens, count, language, words);
    size_t written = 0;
    auto emit = [&](int32_t first, int32_t end, int32_t forced) {
      spans[written++] = SentenceSpan{first, end - first, forced};
    };
    size_t sentence = 0;  // its first word
    int32_t f = 0;        // its first token
    int32_t b = words.empty() ? 0 : words[0].start_frame;
    for (size_t w = 0; w < words.size() && written < room; ++w) {
      const WordTraits& word = words[w];
      if (word.end_frame - b > kLongestSentence && w != sentence) {
        size_t y = split_word(words, sentence, w, b);
        emit(f, words[y].first, 1);
        sentence = y;
        f = words[y].first;
        b = tokens[f].frame;
        if (written == room) break;
      }
      if (w + 1 == words.size()) {
        if (final) emit(f, static_cast<int32_t>(count), 0);
        break;
      }
      const WordTraits& next = words[w + 1];
      if (ends_sentence(word, next, language) ||
          (speakers && speakers[word.first] != speakers[next.first])) {
        emit(f, next.first, 0);
        sentence = w + 1;
        f = next.first;
        b = next.start_frame;
      }
    }
    return static_cast<int64_t>(written);
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

}  // namespace zelvor
