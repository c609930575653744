/*
 * Reconciles the tokens of consecutive windows whose decode ranges overlap. stitch first cuts off
 * words starting past the core, then uses what the previous window left behind to drop a repeated
 * first word and to join the remaining words, and finally stores the new leftovers for the next
 * call. Windows must therefore come in order, with a reset between unrelated inputs. Times are
 * kept as absolute samples between calls, because frames count from each window's own core start.
 */
#include "engine/asr/stitcher.h"

#include <algorithm>

#include "engine/asr/text_compare.h"

namespace zelvor {

namespace {

constexpr size_t kTailWords = 6;
constexpr size_t kMostTokens = 64;
constexpr int kMatchWords = 4;

// C++ division truncates toward zero, so negatives are rounded by hand: floor_div(-1, 4) is -1,
// and ceil_div(5, 4) is 2.
int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int64_t ceil_div(int64_t a, int64_t b) { return -floor_div(-a, b); }

// Leading tokens of a word before its first punctuation-only token.
size_t leading_part(const PieceTexts& texts, const Token* t, size_t n) {
  size_t i = 0;
  while (i < n && !is_punctuation_piece(texts, t[i].piece)) ++i;
  return i;
}

}  // namespace

void Stitcher::reset() {
  history_ = {};
  straddle_ = {};
}

void Stitcher::split_tail(const PieceTexts& texts, const StitchWindow& w,
                          std::vector<Token>* tokens, TailHistory* tail,
                          Straddle* straddle) const {
  std::vector<Word> words;
  group_words(texts, tokens->data(), tokens->size(), &words);
  const int64_t cs = w.core_start, ce = w.core_end, g = w.samples_per_frame;
  size_t kept = 0;  // words kept: the ones that start inside the core come first
  while (kept < words.size() && cs + g * words[kept].start < ce) ++kept;
  for (size_t j = kept; j < words.size(); ++j) {
    const Word& word = words[j];
    // Stopping at the first word that does not fit, rather than skipping it, keeps the stored
    // words an unbroken run.
    if (tail->words.size() >= kTailWords ||
        tail->tokens.size() + size_t(word.count) > kMostTokens)
      break;
    Word stored = word;
    // Rebased to index the tail's own token list, since the window's tokens are cut below.
    stored.first = int32_t(tail->tokens.size());
    tail->words.push_back(stored);
    for (int32_t i = 0; i < word.count; ++i) {
      const Token& t = (*tokens)[size_t(word.first + i)];
      tail->tokens.push_back({t, cs + g * t.frame});
    }
  }
  if (kept > 0) {
    const Word& last = words[kept - 1];
    // The last kept word starts inside the core but ends beyond it, so the next window may hear
    // its remainder and write it again.
    if (cs + g * last.end > ce && size_t(last.count) <= kMostTokens) {
      straddle->present = true;
      straddle->tokens.assign(tokens->begin() + last.first,
                              tokens->begin() + last.first + last.count);
      straddle->end_sample = cs + g * last.end;
    }
  }
  const size_t keep_tokens =
      kept < words.size() ? size_t(words[kept].first) : tokens->size();
  tokens->resize(keep_tokens);
}

int32_t Stitcher::stitch(const PieceTexts& texts, const StitchWindow& w,
                         std::vector<Token>* tokens) {
  TailHistory tail;
  Straddle straddle;
  // Without decoding past the core both leftovers stay empty, and the next window has nothing to
  // join.
  if (w.decode_end > w.core_end && !tokens->empty()) {
    split_tail(texts, w, tokens, &tail, &straddle);
  }
  const int64_t cs = w.core_start, g = w.samples_per_frame;
  int32_t from = 0;
  if (straddle_.present) {
    group_words(texts, tokens->data(), tokens->size(), &words_);
    if (!words_.empty()) {
      const Word& first = words_[0];
      // A first word that begins before the straddling word ended and matches its text is the same
      // word heard twice, so it goes.
      if (cs + g * first.start < straddle_.end_sample &&
          same_text(texts, tokens->data() + first.first, size_t(first.count),
                    straddle_.tokens.data(), straddle_.tokens.size(), true)) {
        tokens->erase(tokens->begin(), tokens->begin() + first.first + first.count);
      }
    }
    // A straddling word from a window that ended before this core starts says nothing here.
    from = int32_t(std::max<int64_t>(0, ceil_div(straddle_.end_sample - cs, g)));
  }
  if (!history_.words.empty() && !tokens->empty()) {
    from = std::max(from, join_history(texts, w, tokens));
  }
  // Replaced only now, because the steps above still read the previous window's leftovers.
  history_ = std::move(tail);
  straddle_ = std::move(straddle);
  return from;
}

int32_t Stitcher::join_history(const PieceTexts& texts, const StitchWindow& w,
                               std::vector<Token>* tokens) {
  // Grouped afresh because stitch may have erased the first word, which leaves the old indices
  // stale.
  group_words(texts, tokens->data(), tokens->size(), &words_);
  const std::vector<Word>& words = words_;
  const int64_t cs = w.core_start, g = w.samples_per_frame;
  for (size_t ci = 0; ci < words.size() && ci < size_t(kMatchWords); ++ci) {
    const Word c = words[ci];
    const int64_t c_sample = cs + g * c.start;
    for (size_t mi = 0; mi < history_.words.size(); ++mi) {
      const Word& m = history_.words[mi];
      const int64_t m_sample = history_.tokens[size_t(m.first)].sample;
      const int64_t distance = m_sample > c_sample ? m_sample - c_sample : c_sample - m_sample;
      // The two decodes may place the same word up to four frames apart.
      if (distance > 4 * g) continue;
      std::vector<Token> m_tokens(size_t(m.count));
      for (int32_t i = 0; i < m.count; ++i) {
        m_tokens[size_t(i)] = history_.tokens[size_t(m.first + i)].token;
      }
      if (!same_text(texts, tokens->data() + c.first, size_t(c.count), m_tokens.data(),
                     m_tokens.size(), true))
        continue;
      auto relative = [&](const Timed& t) {
        Token r = t.token;
        // The stored sample need not fall on this window's frame grid, nor after its core start,
        // hence the floor and the clamp.
        r.frame = int32_t(std::max<int64_t>(0, floor_div(t.sample - cs, g)));
        return r;
      };
      // The previous window saw more of the word's context: take its spelling of the word's
      // letters (not its punctuation) and the words before it.
      std::vector<Token> out;
      for (int32_t i = 0; i < m.first; ++i) out.push_back(relative(history_.tokens[size_t(i)]));
      const Token* cw = tokens->data() + c.first;
      const size_t c_lead = leading_part(texts, cw, size_t(c.count));
      const size_t m_lead = leading_part(texts, m_tokens.data(), m_tokens.size());
      const bool replace = c_lead > 0 && m_lead > 0 &&
                           !same_text(texts, cw, c_lead, m_tokens.data(), m_lead, false);
      if (replace) {
        for (size_t i = 0; i < m_lead; ++i) {
          out.push_back(relative(history_.tokens[size_t(m.first) + i]));
        }
      } else {
        out.insert(out.end(), cw, cw + c_lead);
      }
      // The window's own words before the match are dropped in favour of the stored ones. With A B
      // stored and X B, C decoded, the result is A B, C.
      out.insert(out.end(), tokens->begin() + c.first + int64_t(c_lead), tokens->end());
      *tokens = std::move(out);
      // Frames before the match are settled by the stored words, so gap recovery starts here.
      return c.start;
    }
  }
  // No match leaves the tokens as they were.
  return 0;
}

}  // namespace zelvor
