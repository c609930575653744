// A bench reference text (the reader keeps only valid UTF-8) scored against a transcript.
// The input holds the reference, a NUL byte, then the transcript.

#include <algorithm>
#include <cstring>
#include <string_view>

#include "score/score.h"
#include "util/utf8.h"
#include "fuzz_file.h"

using namespace zelvor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  size_t nul = all.find('\0');
  std::string_view reference = all.substr(0, nul);
  std::string_view hypothesis = nul == std::string_view::npos ? std::string_view() : all.substr(nul + 1);
  if (!utf8_valid(reference)) return 0;
  Score s = score_texts(reference, hypothesis);
  if (s.diff.size() > kMaxDiffPairs) fuzz::broken("more than eight diff pairs");
  if (s.identical && (s.word_errors || s.char_edits || !s.diff.empty()))
    fuzz::broken("identical texts with edits");
  if (s.words == 0 ? s.wer != 0 : s.wer != double(s.word_errors) * 100.0 / double(s.words))
    fuzz::broken("a word error rate that is not word_errors x 100 / words");
  for (const auto& [a, b] : s.diff)
    if (!utf8_valid(a) || !utf8_valid(b)) fuzz::broken("an excerpt that is not UTF-8");
  // Swapped, the words counted are the transcript's; the word edit distance is symmetric and
  // lies between the difference of the two counts and the larger of them.
  Score swapped = score_texts(hypothesis, reference);
  if (swapped.identical != s.identical) fuzz::broken("identical one way only");
  if (swapped.word_errors != s.word_errors) fuzz::broken("a word edit distance that is not symmetric");
  const uint64_t longer = std::max(s.words, swapped.words), shorter = std::min(s.words, swapped.words);
  if (s.word_errors > longer || s.word_errors < longer - shorter)
    fuzz::broken("more word errors than words, or fewer than the difference in words");
  return 0;
}
