#pragma once
// The speaker track on the streaming diarizer: feeds it as far as each window's words need
// (plus look-ahead), keeps every output frame's probabilities, and numbers the speakers of a
// file in order of first appearance.

#include <cstdint>
#include <string>
#include <vector>

#include "transcribe/speaker_track.h"
#include "zelvor/diarizer.h"
#include "zelvor/text.h"

namespace zelvor {

struct DiarizerTrackInput {
  Diarizer* diarizer = nullptr;
  const Model* model = nullptr;  // the diarizer's
  const Vocabulary* vocabulary = nullptr;  // the recognizer's, for grouping tokens into words
  uint32_t recognizer_frame = 0;  // samples per recognizer frame
  const float* samples = nullptr;  // the file's audio
  uint64_t count = 0;
};

// A speaker turn in seconds with the file's speaker number.
struct NumberedTurn {
  double start = 0;
  double end = 0;
  int32_t speaker = 0;
};

class DiarizerTrack : public SpeakerTrack {
 public:
  explicit DiarizerTrack(const DiarizerTrackInput& input);
  void reset() override;
  bool number_tokens(const SpeakerWindow& window, std::vector<int32_t>& numbers,
                     std::string& error) override;
  bool finish(std::string& error) override;
  std::string model_name() const override;

  // After finish: the turns of speakers that were given a number.
  const std::vector<NumberedTurn>& turns() const { return turns_; }

 private:
  static int take_frames(void* argument, int64_t first, int64_t count, const float* p);
  bool feed_to(uint64_t target, std::string& error);
  bool end_input(std::string& error);
  uint64_t activity_frames() const { return activity_.size() / speakers_; }

  DiarizerTrackInput in_;
  uint32_t speakers_ = 0;
  uint32_t frame_samples_ = 0;  // per diarizer output frame
  std::vector<float> activity_;
  uint64_t fed_ = 0;
  bool finished_ = false;
  std::vector<int32_t> numbers_;
  int32_t next_number_ = 0;
  std::vector<NumberedTurn> turns_;
};

}  // namespace zelvor
