#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "transcribe/transcript.h"

namespace zelvor {

// One subtitle.
struct Caption {
  std::string text;  // words joined by spaces; "\n" opens the second line; "…" at a mid-sentence pause
  bool has_speaker = false;
  uint32_t speaker = 0;  // of its first word
  int64_t start = 0;     // milliseconds
  int64_t end = 0;
  uint64_t first_word = 0;  // index among all the transcript's words
};

struct CaptionList {
  std::vector<Caption> captions;
  std::string error;  // set when they could not be built
};

// The transcript's words as captions a viewer can read in time.
CaptionList build_captions(const Transcript& transcript);

// The language of the whole transcript, as the captions and the JSON document read it: "en" for
// the English-only model, else whatever the words identify, if anything.
std::optional<std::string> transcript_language(const Transcript& transcript);

// How a speaker is named: the transcript's name for that number when one is given and not
// blank, else "Speaker {n}".
std::string speaker_name(const Transcript& transcript, int64_t speaker);

// Seconds to whole milliseconds, truncated; negative and non-finite times become 0.
int64_t milliseconds(double seconds);

}  // namespace zelvor
