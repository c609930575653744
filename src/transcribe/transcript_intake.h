#pragma once
// Turns one file's tokens, window by window, into timed words and sentences.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "transcribe/transcript.h"
#include "zelvor/text.h"

namespace zelvor {

// The English-only model: its language is known before the first window.
inline constexpr std::string_view kEnglishModelName = "parakeet-tdt-0.6b-v2";

// The only way intake fails.
inline constexpr std::string_view kSentenceMemoryMessage = "not enough memory to find the sentences";

// One engine window as intake sees it.
struct WindowTokens {
  const Token* tokens = nullptr;  // frames counted from start_frame
  size_t count = 0;
  const int32_t* speakers = nullptr;  // speaker number of each token, with speakers only
  size_t speaker_count = 0;           // must equal count with speakers
  double start = 0;                   // seconds of the window's first sample
  double end = 0;                     // seconds of its end sample
  int32_t start_frame = 0;
  bool last = false;  // the last planned window
};

// The tokens not yet in a sentence, with what is needed to time them and to find where their
// sentence ends. One per file.
class SentenceIntake {
 public:
  // vocabulary must outlive the intake. With `speakers`, every window brings speaker numbers.
  SentenceIntake(const Vocabulary* vocabulary, double frame_seconds, std::string_view model_name,
                 bool speakers);

  // Appends the sentences the window completed to `completed`. On failure returns false with
  // the message in `error`; the intake is then unusable. Speaker numbers that do not match the
  // tokens are a caller's fault and fail too.
  bool take_window(const WindowTokens& window, std::vector<Sentence>& completed, std::string& error);

  // End of file: the pending tokens, if any, become one last sentence.
  bool finish(std::vector<Sentence>& completed, std::string& error);

  // Words among the pending tokens.
  uint64_t pending_words() const { return pending_words_; }

  // The language the sentence rules use, or null while it is not known.
  const char* language() const { return language_; }

 private:
  struct Origin {
    double start;  // its window's start in seconds
    int32_t start_frame;
  };

  void add_window(const WindowTokens& window);
  void learn_language(const WindowTokens& window);
  void take_spans(bool final, std::vector<Sentence>& completed);
  Sentence build_sentence(size_t first, size_t count) const;
  std::string render(const Token* tokens, size_t count) const;
  std::vector<Word> group(const Token* tokens, size_t count) const;

  const Vocabulary* vocabulary_;
  double frame_seconds_;
  std::string model_name_;
  bool speakers_on_;

  std::vector<Token> tokens_;  // frames absolute
  std::vector<Origin> origins_;
  std::vector<double> ends_;  // end time of the word each token belongs to
  std::vector<int32_t> speakers_;
  const char* language_ = nullptr;
  std::vector<std::string> collected_;  // word texts while the language is unknown
  uint64_t pending_words_ = 0;
};

}  // namespace zelvor
