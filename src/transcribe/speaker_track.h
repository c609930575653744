#pragma once
// Who speaks each token: the job asks, window by window, and the track feeds the diarizer as
// far as the words need.

#include <cstdint>
#include <string>
#include <vector>

#include "zelvor/recognizer.h"

namespace zelvor {

// One delivered window, as the speaker step needs it.
struct SpeakerWindow {
  const Token* tokens = nullptr;  // frames counted from the window's start frame
  size_t count = 0;
  int64_t first_sample = 0;
};

class SpeakerTrack {
 public:
  virtual ~SpeakerTrack() = default;
  // Empties the track and the diarizer's stream: a new file, or a redo.
  virtual void reset() = 0;
  // One speaker number (1, 2, ... in order of first appearance) per token of the window.
  virtual bool number_tokens(const SpeakerWindow& window, std::vector<int32_t>& numbers,
                             std::string& error) = 0;
  // The end of the file: the rest of the samples go to the diarizer.
  virtual bool finish(std::string& error) = 0;
  // The diarizer model's name.
  virtual std::string model_name() const = 0;
};

}  // namespace zelvor
