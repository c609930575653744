#pragma once
// What a transcribing command holds for its whole run: the model in use and its recognizer,
// released in the right order whatever happens.

#include <optional>
#include <string>

#include "transcribe/job.h"
#include "zelvor/model.h"
#include "zelvor/recognizer.h"

namespace zelvor {

class RecognizerSession {
 public:
  RecognizerSession() = default;
  ~RecognizerSession();
  RecognizerSession(const RecognizerSession&) = delete;
  RecognizerSession& operator=(const RecognizerSession&) = delete;

  // Resolves the model (-m or the application's), opens it and creates its recognizer.
  // Returns false with a finished message.
  bool open(const std::optional<std::string>& model_option, int32_t threads, std::string& error);

  const Model* model() const { return model_; }
  // The model file in use.
  const std::string& path() const { return path_; }
  Recognizer* recognizer() const { return recognizer_; }
  // The job's view of this recognizer.
  JobRecognizer job_recognizer() const;

 private:
  std::string path_;
  Model* model_ = nullptr;
  Recognizer* recognizer_ = nullptr;
  Vocabulary vocabulary_{};
};

// Stays awake and keeps the process unthrottled for as long as it lives (nothing to do on
// Linux, where neither request exists).
class AwakeRequest {
 public:
  AwakeRequest();
  ~AwakeRequest();
  AwakeRequest(const AwakeRequest&) = delete;
  AwakeRequest& operator=(const AwakeRequest&) = delete;
};

// A decoded file's samples, or the finished message for the file.
struct DecodedAudio {
  bool ok = false;
  std::vector<float> samples;
  std::string error;
};
DecodedAudio decode_for_transcription(const std::string& path);

// The job's input for decoded samples, with "{name}: transcribing {share}%" on the progress
// line when progress is on.
JobInput job_input(const std::vector<float>& samples, std::string display_name, bool progress);

}  // namespace zelvor
