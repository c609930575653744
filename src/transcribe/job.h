#pragma once
// One file's transcription: drives the recognizer over an audio buffer and turns its windows
// into a Transcript as they arrive.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "transcribe/transcript.h"
#include "zelvor/recognizer.h"
#include "zelvor/text.h"

namespace zelvor {

class SpeakerTrack;

// The recognizer as the job sees it. The commands wrap a Model and its Recognizer; tests can
// script windows the real engine would not produce on demand.
struct JobRecognizer {
  // recognizer_transcribe without options: 0 finished, 1 stopped by the callback, -1 failed.
  std::function<int(const AudioSource& source, ResultCallback callback, void* user)> transcribe;
  const Vocabulary* vocabulary = nullptr;
  std::string model_name;
  double frame_seconds = 0;  // model_frame_seconds
  uint32_t sample_rate = 16000;
};

struct JobInput {
  const float* samples = nullptr;
  uint64_t count = 0;
  std::string display_name;
  // Receives "{name}: transcribing {share}%" updates; empty: no progress.
  std::function<void(std::string_view)> progress;
  SpeakerTrack* speakers = nullptr;  // with speakers only
};

// Returns false with a finished message in `error` when the job fails.
bool run_transcription_job(const JobRecognizer& recognizer, const JobInput& input,
                           Transcript& transcript, std::string& error);

// The progress text for a share done between 0 and 1.
std::string transcribing_progress(std::string_view display_name, double share);

}  // namespace zelvor
