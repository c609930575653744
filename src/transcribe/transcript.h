#pragma once
// One file's transcript: the record every output format, the bench command and scoring read.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelvor {

struct TimedWord {
  std::string text;  // its tokens rendered as text
  double start = 0;  // seconds
  double end = 0;
};

struct Sentence {
  std::string text;  // its tokens rendered as text
  std::vector<TimedWord> words;
  bool has_speaker = false;  // speakers were on for this file
  int32_t speaker = 0;       // number of its first token's speaker: 1, 2, ... in order of appearance
  double start = 0;          // seconds: its first word's start, 0 without words
  double end = 0;            // seconds: its last word's end, 0 without words
};

// One engine window.
struct ChunkInfo {
  double start = 0;  // seconds of the window's first sample
  double end = 0;    // seconds of its end sample
  uint64_t words = 0;   // words the window added
  int32_t retried = 0;  // stretches the engine re-decoded
};

struct Transcript {
  std::string file;   // the input's display name
  double duration = 0;  // seconds: decoded samples / 16000
  std::string model;  // the recognizer model's name (may be empty)
  std::vector<Sentence> sentences;  // in time order
  std::vector<ChunkInfo> chunks;    // in window order
  // Absent without speakers. The n-th name, when given, replaces the label of speaker n.
  std::optional<std::vector<std::string>> speaker_names;
  std::optional<std::string> diarizer;  // the diarizer model's name, with speakers
  bool label_one_speaker = false;  // captions label speakers even when only one occurs
};

// Whether sentence i opens a speaker turn: it has a speaker, and it is the first sentence, or
// the one before has none or a different one.
bool starts_speaker_turn(const std::vector<Sentence>& sentences, size_t i);

// "Speaker {n}" (the default label of a turn).
std::string speaker_label(int32_t speaker);

}  // namespace zelvor
