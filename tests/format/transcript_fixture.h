#pragma once
// Small transcripts for the format tests: sentences whose words are spoken back to back.
#include <sstream>
#include <string>
#include <vector>

#include "transcribe/transcript.h"

namespace zelvor::test {

// A sentence of `text` starting at `start` seconds, each word `word_s` long; speaker 0 for none.
inline Sentence sentence(const std::string& text, double start, int32_t speaker = 0, double word_s = 0.3) {
  Sentence s;
  s.text = text;
  s.has_speaker = speaker != 0;
  s.speaker = speaker;
  std::istringstream in(text);
  std::string w;
  double t = start;
  while (in >> w) {
    s.words.push_back({w, t, t + word_s});
    t += word_s;
  }
  s.start = s.words.empty() ? 0 : s.words.front().start;
  s.end = s.words.empty() ? 0 : s.words.back().end;
  return s;
}

inline Transcript transcript(std::vector<Sentence> sentences, double duration = 60) {
  Transcript t;
  t.file = "talk.mp3";
  t.duration = duration;
  t.model = "parakeet-tdt-0.6b-v2";
  t.sentences = std::move(sentences);
  return t;
}

// The same with speakers on, as the command line makes it.
inline Transcript with_speakers(Transcript t, std::vector<std::string> names = {}) {
  t.speaker_names = std::move(names);
  t.diarizer = "nemotron-3-diarization";
  t.label_one_speaker = true;
  return t;
}

}  // namespace zelvor::test
