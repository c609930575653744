#pragma once
#include <string>

#include "cli/options.h"
#include "zelvor/diarizer.h"
#include "zelvor/model.h"

namespace zelvor {

// The diarizer's model and instance for the whole run, when speakers are wanted.
struct SpeakerSession {
  std::string path;  // the speaker model's file
  Model* model = nullptr;
  Diarizer* diarizer = nullptr;
  SpeakerSession() = default;
  SpeakerSession(const SpeakerSession&) = delete;
  SpeakerSession& operator=(const SpeakerSession&) = delete;
  ~SpeakerSession();

  // The speaker model from --diarizer or the application's models; false with a finished
  // message.
  bool open(const Options& options, std::string& error);
};

}  // namespace zelvor
