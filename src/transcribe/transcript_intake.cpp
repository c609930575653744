/*
 * Collects tokens across windows and cuts them into timed sentences. take_window stores the
 * window's tokens with absolute frames, tries to settle the language, then moves out the sentences
 * found so far; the rest wait for the next window or for finish. Tokens, origins, end times and,
 * with speakers, speaker numbers are parallel vectors, so an index means the same token in each
 * and they must grow and shrink together.
 */
#include "transcribe/transcript_intake.h"

#include <algorithm>
#include <new>

namespace zelvor {

SentenceIntake::SentenceIntake(const Vocabulary* vocabulary, double frame_seconds,
                               std::string_view model_name, bool speakers)
    : vocabulary_(vocabulary),
      frame_seconds_(frame_seconds),
      model_name_(model_name),
      speakers_on_(speakers) {}

std::string SentenceIntake::render(const Token* tokens, size_t count) const {
  std::string text(16 * count + 64, '\0');
  uint64_t length = vocabulary_->text(vocabulary_->user, tokens, count, text.data(), text.size());
  // The first size is a guess of 16 bytes per token plus 64. A returned length that does not fit,
  // with one byte to spare, is used to size the buffer for a second call.
  if (length >= text.size()) {
    text.assign(length + 1, '\0');
    length = vocabulary_->text(vocabulary_->user, tokens, count, text.data(), text.size());
  }
  text.resize(length);
  return text;
}

std::vector<Word> SentenceIntake::group(const Token* tokens, size_t count) const {
  // A word has at least one token, so count entries are enough.
  std::vector<Word> words(count);
  words.resize(vocabulary_->words(vocabulary_->user, tokens, count, words.data()));
  return words;
}

void SentenceIntake::add_window(const WindowTokens& w) {
  const double t0 = w.start, fs = frame_seconds_;
  std::vector<Word> words = group(w.tokens, w.count);
  // Tokens outside words keep the window's start as their end time.
  std::vector<double> ends(w.count, t0);
  for (size_t k = 0; k < words.size(); ++k) {
    // A word's end is capped by the window's end and the next word's start, but not put before its
    // own start. With t0 = 10, 0.08 s frames, a word on frames 5 to 9 and the next at 8, the end
    // drops from 10.72 to 10.64.
    double end = std::min(t0 + fs * words[k].end, w.end);
    if (k + 1 < words.size()) end = std::min(end, t0 + fs * words[k + 1].start);
    end = std::max(end, t0 + fs * words[k].start);
    std::fill(ends.begin() + words[k].first, ends.begin() + words[k].first + words[k].count, end);
  }
  tokens_.reserve(tokens_.size() + w.count);
  for (size_t i = 0; i < w.count; ++i) {
    Token t = w.tokens[i];
    t.frame += w.start_frame;
    tokens_.push_back(t);
    // Kept so that build_sentence can time a word from its own window, though its sentence may
    // span several.
    origins_.push_back(Origin{t0, w.start_frame});
    ends_.push_back(ends[i]);
    if (speakers_on_) speakers_.push_back(w.speakers[i]);
  }
}

// Runs until a language is found, each time with the words of all windows so far, and then keeps
// that answer for the rest of the file.
void SentenceIntake::learn_language(const WindowTokens& w) {
  if (language_) return;
  if (model_name_ == kEnglishModelName) {
    language_ = "en";
    return;
  }
  for (const Word& word : group(w.tokens, w.count))
    collected_.push_back(render(w.tokens + word.first, word.count));
  std::vector<const char*> texts;
  texts.reserve(collected_.size());
  // The pointers are taken after the last push_back, since growth of collected_ could move the
  // strings.
  for (const std::string& s : collected_) texts.push_back(s.c_str());
  language_ = identify_language(texts.data(), texts.size());
  if (language_) collected_ = {};
}

Sentence SentenceIntake::build_sentence(size_t first, size_t count) const {
  const Token* tokens = tokens_.data() + first;
  Sentence s;
  s.text = render(tokens, count);
  for (const Word& word : group(tokens, count)) {
    size_t head = first + word.first;
    const Origin& origin = origins_[head];
    TimedWord timed;
    timed.text = render(tokens + word.first, word.count);
    // Undoes the shift to absolute frames: frame 130 in a window that starts at frame 125 and 10 s
    // gives 10 + 0.08 * 5 = 10.4.
    timed.start = origin.start + frame_seconds_ * (word.start - origin.start_frame);
    // The tokens of a word share one end time, so its first token is enough. A word regrouped
    // across a border takes the end computed for that token's window.
    timed.end = ends_[head];
    s.words.push_back(std::move(timed));
  }
  s.has_speaker = speakers_on_;
  s.speaker = speakers_on_ ? speakers_[first] : 0;
  if (!s.words.empty()) {
    s.start = s.words.front().start;
    s.end = s.words.back().end;
  }
  return s;
}

void SentenceIntake::take_spans(bool final, std::vector<Sentence>& completed) {
  // No more sentences than tokens are possible.
  std::vector<SentenceSpan> spans(tokens_.size());
  int64_t n = find_sentences(vocabulary_, tokens_.data(), tokens_.size(),
                             speakers_on_ ? speakers_.data() : nullptr, language_, final ? 1 : 0,
                             spans.data(), spans.size());
  // Thrown so that take_window reports it like any other failed allocation.
  if (n < 0) throw std::bad_alloc();
  size_t used = 0;
  for (int64_t k = 0; k < n; ++k) {
    completed.push_back(build_sentence(spans[k].first, spans[k].count));
    used = spans[k].first + spans[k].count;
  }
  // Everything up to the end of the last completed sentence goes; what follows stays at the front
  // for the next call.
  tokens_.erase(tokens_.begin(), tokens_.begin() + used);
  origins_.erase(origins_.begin(), origins_.begin() + used);
  ends_.erase(ends_.begin(), ends_.begin() + used);
  if (speakers_on_) speakers_.erase(speakers_.begin(), speakers_.begin() + used);
}

bool SentenceIntake::take_window(const WindowTokens& window, std::vector<Sentence>& completed,
                                 std::string& error) {
  // add_window reads one speaker number per token, so a mismatch has to be caught before it.
  if (speakers_on_ && (window.speaker_count != window.count || (window.count && !window.speakers))) {
    error = "the window has " + std::to_string(window.speaker_count) + " speaker numbers for " +
            std::to_string(window.count) + " tokens";
    return false;
  }
  try {
    add_window(window);
    // Comes before take_spans so that a language found in this window already applies to its
    // sentences.
    learn_language(window);
    take_spans(window.last, completed);
    // Counted afresh over the leftover tokens, because a word may join tokens from two windows.
    pending_words_ = tokens_.empty() ? 0 : group(tokens_.data(), tokens_.size()).size();
    return true;
  } catch (const std::bad_alloc&) {
    error = kSentenceMemoryMessage;
    return false;
  }
}

bool SentenceIntake::finish(std::vector<Sentence>& completed, std::string& error) {
  try {
    // Nothing is added when the last window left no tokens, so a second call has no effect.
    if (!tokens_.empty()) {
      completed.push_back(build_sentence(0, tokens_.size()));
      tokens_.clear();
      origins_.clear();
      ends_.clear();
      speakers_.clear();
      pending_words_ = 0;
    }
    return true;
  } catch (const std::bad_alloc&) {
    error = kSentenceMemoryMessage;
    return false;
  }
}

}  // namespace zelvor
