#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/destination.h"
#include "cli/display_name.h"
#include "cli/output_file.h"
#include "cli/session.h"
#include "cli/speaker_session.h"
#include "format/formats.h"
#include "transcribe/diarizer_track.h"
#include "transcribe/job.h"

namespace zelvor {

namespace {

// One input file, from decoding to the written text; false with the message for the file.
bool transcribe_one(const Options& options, const RecognizerSession& session,
                    const SpeakerSession& speakers, const std::string& path, bool progress,
                    std::string& error) {
  std::string name = display_name(path);
  if (progress) show_progress(fmt::format("{}: reading the audio", name));
  DecodedAudio audio = decode_for_transcription(path);
  if (!audio.ok) {
    error = audio.error;
    return false;
  }
  JobInput input = job_input(audio.samples, name, progress);
  const JobRecognizer recognizer = session.job_recognizer();
  std::optional<DiarizerTrack> track;
  if (speakers.diarizer) {
    track.emplace(DiarizerTrackInput{
        speakers.diarizer, speakers.model, recognizer.vocabulary,
        static_cast<uint32_t>(recognizer.frame_seconds * recognizer.sample_rate),
        audio.samples.data(), audio.samples.size()});
    input.speakers = &*track;
  }
  Transcript transcript;
  if (!run_transcription_job(recognizer, input, transcript, error)) return false;
  RenderedText rendered = render_transcript(options.format, transcript, options.times);
  if (!rendered.error.empty()) {
    error = rendered.error;
    return false;
  }
  // Another run into the same folder may choose the same free name at the same moment; the
  // name is made before it is written so that one of them never replaces the other's file.
  bool claimed = false;
  std::optional<std::filesystem::path> destination =
      choose_destination(options.output, options.files.size(), path, options.format, &claimed);
  if (progress) clear_progress();
  if (!destination) {
    return write_stdout(rendered.text, error);
  }
  // "-o talk.wav talk.wav" would put the transcript where the recording was, and -o naming a
  // model in use would replace the downloaded model with a page of text.
  const std::pair<std::string_view, const char*> kept[] = {
      {path, "the file being transcribed"},
      {session.path(), "the model in use"},
      {speakers.path, "the speaker model in use"}};
  for (const auto& [file, what] : kept) {
    std::error_code same_error;
    if (!file.empty() && std::filesystem::equivalent(*destination, file, same_error)) {
      error = fmt::format("couldn't write {}: that is {}; name another", destination->string(), what);
      return false;
    }
  }
  if (!write_output_file(*destination, rendered.text, claimed, error)) return false;
  if (!options.quiet) std::fputs(fmt::format("{}: {}\n", name, destination->string()).c_str(), stderr);
  return true;
}

}  // namespace

int run_transcribe(const Options& options) {
  // Locals are destroyed in reverse order, so both sessions release their models before this
  // request ends.
  AwakeRequest awake;
  RecognizerSession session;
  std::string error;
  if (!session.open(options.model, options.threads, error)) {
    report_failure(error);
    return 1;
  }
  SpeakerSession speakers;
  // Without --speakers nothing is opened and the diarizer stays null, which is what transcribe_one
  // tests for.
  if (options.speakers && !speakers.open(options, error)) {
    report_failure(error);
    return 1;
  }
  bool progress = progress_wanted(options.quiet);
  int failed = 0;
  for (const std::string& path : options.files) {
    if (transcribe_one(options, session, speakers, path, progress, error)) continue;
    if (progress) clear_progress();
    report_file_failure(display_name(path), error);
    failed++;
  }
  // The status tells only whether something failed: one bad file among three still gives 1.
  return failed ? 1 : 0;
}

}  // namespace zelvor
