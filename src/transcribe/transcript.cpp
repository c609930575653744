/*
 * Finds where speaker turns open and builds default speaker labels; for speakers 1, 1, 2 a turn
 * opens at sentences 0 and 2.
 */
#include "transcribe/transcript.h"

namespace zelvor {

bool starts_speaker_turn(const std::vector<Sentence>& sentences, size_t i) {
  const Sentence& s = sentences[i];
  if (!s.has_speaker) return false;
  if (i == 0) return true;
  const Sentence& before = sentences[i - 1];
  return !before.has_speaker || before.speaker != s.speaker;
}

std::string speaker_label(int32_t speaker) { return "Speaker " + std::to_string(speaker); }

}  // namespace zelvor
