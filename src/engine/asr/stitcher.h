#pragma once
// Joins each window's words to the previous window's where their decode ranges overlap: words
// decoded past a window's core are remembered and matched against the next window's first
// words, so a word cut by a window boundary is neither lost nor written twice.

#include <cstdint>
#include <vector>

#include "engine/asr/piece_texts.h"

namespace zelvor {

struct StitchWindow {
  int64_t core_start = 0;  // cs
  int64_t core_end = 0;    // ce
  int64_t decode_end = 0;  // de
  int samples_per_frame = 1;  // G
};

class Stitcher {
 public:
  // Edits the window's tokens (frames relative to its core start) and returns the frame from
  // which gap recovery may look for gaps.
  int32_t stitch(const PieceTexts& texts, const StitchWindow& window, std::vector<Token>* tokens);
  void reset();

 private:
  struct Timed {
    Token token;
    int64_t sample = 0;  // absolute start sample
  };
  struct TailHistory {
    std::vector<Timed> tokens;
    std::vector<Word> words;  // first and count index tokens; start holds the start sample
  };
  struct Straddle {
    bool present = false;
    std::vector<Token> tokens;
    int64_t end_sample = 0;
  };

  void split_tail(const PieceTexts& texts, const StitchWindow& w, std::vector<Token>* tokens,
                  TailHistory* tail, Straddle* straddle) const;
  int32_t join_history(const PieceTexts& texts, const StitchWindow& w,
                       std::vector<Token>* tokens);

  TailHistory history_;
  Straddle straddle_;
  std::vector<Word> words_;
};

}  // namespace zelvor
