/*
 * Holds the model and recognizer for a run, and adapts them and decoded audio to the form a
 * transcription job takes. open must succeed before job_recognizer is called; the views handed out
 * borrow from the session and the sample vector rather than own them.
 */
#include "cli/session.h"

#include "cli/console.h"
#include "decode/decode.h"
#include "model/store.h"
#include "strings/messages.h"
#include "zelvor/model_vocabulary.h"

namespace zelvor {

RecognizerSession::~RecognizerSession() {
  // The recognizer was made from the model, so it goes first. After a failed recognizer_new in
  // open, this destructor is what releases the model.
  recognizer_free(recognizer_);
  model_close(model_);
}

bool RecognizerSession::open(const std::optional<std::string>& model_option, int32_t threads,
                             std::string& error) {
  Result<ResolvedModel> resolved = resolve_model(process_store(), model_option);
  if (!resolved) {
    error = resolved.error();
    return false;
  }
  path_ = resolved->path.string();
  char message[512];
  model_ = model_open(path_.c_str(), message, sizeof message);
  if (!model_) {
    error = message;
    return false;
  }
  recognizer_ = recognizer_new(model_, threads);
  if (!recognizer_) {
    error = "not enough memory to start transcribing";
    return false;
  }
  vocabulary_ = vocabulary_of_model(model_);
  return true;
}

// The result points at this session's recognizer and vocabulary_, so the session must stay alive
// and in place while a job uses it.
JobRecognizer RecognizerSession::job_recognizer() const {
  JobRecognizer r;
  Recognizer* recognizer = recognizer_;
  r.transcribe = [recognizer](const AudioSource& source, ResultCallback callback, void* user) {
    // Null options select the defaults: 30.72 s windows, overlap and gap recovery.
    return recognizer_transcribe(recognizer, &source, nullptr, callback, user);
  };
  r.vocabulary = &vocabulary_;
  r.model_name = model_name(model_);
  r.frame_seconds = model_frame_seconds(model_);
  r.sample_rate = model_sample_rate(model_);
  return r;
}

AwakeRequest::AwakeRequest() = default;
AwakeRequest::~AwakeRequest() = default;

DecodedAudio decode_for_transcription(const std::string& path) {
  DecodeResult result = decode_file(path);
  DecodedAudio out;
  switch (result.kind) {
    case DecodeResult::Kind::samples:
      out.ok = true;
      out.samples = std::move(result.samples);
      break;
    case DecodeResult::Kind::no_audio:
      out.error = message_text("decode.no_audio");
      break;
    case DecodeResult::Kind::error:
      out.error = message_with_detail(result.error.key, {}, result.error.detail);
      break;
  }
  return out;
}

JobInput job_input(const std::vector<float>& samples, std::string display_name, bool progress) {
  JobInput input;
  // Only the pointer is kept: the vector must outlive the job and not be resized meanwhile.
  input.samples = samples.data();
  input.count = samples.size();
  input.display_name = std::move(display_name);
  if (progress) input.progress = [](std::string_view text) { show_progress(text); };
  return input;
}

}  // namespace zelvor
