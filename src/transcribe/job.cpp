/*
 * Runs one file through the recognizer and builds its transcript from the windows delivered to a
 * callback. Each window is copied into a slot, given speaker numbers if speakers are on, and
 * passed to the sentence intake, which appends completed sentences. If a window index arrives
 * twice, the job marks itself for a redo, and after the recognizer finishes it replays the stored
 * slots in index order from an empty state. The transcript is filled in only once the intake and
 * the speaker track have finished.
 */
#include "transcribe/job.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "transcribe/speaker_track.h"
#include "transcribe/transcript_intake.h"

namespace zelvor {

namespace {

// A copy of one delivered window: the engine's token array lives only during the callback.
struct WindowSlot {
  std::vector<Token> tokens;
  uint64_t index = 0;
  uint64_t count = 0;
  int64_t first_sample = 0;
  int64_t end_sample = 0;
  int32_t recovered = 0;
  uint64_t done_samples = 0;
  uint64_t total_samples = 0;
  // The token frames count from here; the intake adds it to make them absolute.
  int32_t start_frame = 0;
  bool provisional = false;
  bool last = false;
};

class Job {
 public:
  Job(const JobRecognizer& recognizer, const JobInput& input)
      : recognizer_(recognizer), input_(input) {}

  bool run(Transcript& transcript, std::string& error);

 private:
  static int on_window(void* user, const WindowResult* result);
  int take(const WindowResult& result);
  bool process(const WindowSlot& slot);
  void start_over();
  uint64_t word_count(const std::vector<Sentence>& sentences, size_t from) const;

  // Held by reference, so both must outlive the job.
  const JobRecognizer& recognizer_;
  const JobInput& input_;
  // Indexed by window; an empty entry is a window that has not arrived.
  std::vector<std::optional<WindowSlot>> slots_;
  // Set when a window replaces one that was already processed.
  bool redo_ = false;
  std::optional<SentenceIntake> intake_;
  std::vector<Sentence> sentences_;
  std::vector<ChunkInfo> chunks_;
  std::string error_;
};

// Intake, sentences, chunks and speaker track are reset together, because a replay would otherwise
// append to or number from the first pass.
void Job::start_over() {
  intake_.emplace(recognizer_.vocabulary, recognizer_.frame_seconds, recognizer_.model_name,
                  input_.speakers != nullptr);
  sentences_.clear();
  chunks_.clear();
  if (input_.speakers) input_.speakers->reset();
}

int Job::on_window(void* user, const WindowResult* result) {
  return static_cast<Job*>(user)->take(*result);
}

int Job::take(const WindowResult& r) {
  if (slots_.size() < r.index + 1) slots_.resize(r.index + 1);
  // Read before emplace, which fills the entry either way.
  bool seen = slots_[r.index].has_value();
  WindowSlot& slot = slots_[r.index].emplace();
  slot.tokens.assign(r.tokens, r.tokens + r.token_count);
  slot.index = r.index;
  slot.count = r.count;
  slot.first_sample = r.first_sample;
  slot.end_sample = r.end_sample;
  slot.recovered = r.recovered;
  slot.done_samples = r.done_samples;
  slot.total_samples = r.total_samples;
  slot.start_frame = r.start_frame;
  slot.provisional = r.provisional != 0;
  // A count of 0 leaves the window unmarked as last.
  slot.last = r.count != 0 && r.index == r.count - 1;
  if (seen) {
    // The earlier version is already part of the sentences and cannot be taken out, so the new one
    // is just stored until run replays everything.
    redo_ = true;
    return 0;
  }
  // A nonzero return stops the recognizer; run then reports the message left in error_.
  return process(slot) ? 0 : 1;
}

uint64_t Job::word_count(const std::vector<Sentence>& sentences, size_t from) const {
  uint64_t words = 0;
  for (size_t i = from; i < sentences.size(); i++) words += sentences[i].words.size();
  return words;
}

// Speaker numbers come first because the intake wants one for each token of the window. Called
// from the callback and again from the replay, so progress can be reported twice for a window.
bool Job::process(const WindowSlot& w) {
  std::vector<int32_t> speakers;
  if (input_.speakers &&
      !input_.speakers->number_tokens({w.tokens.data(), w.tokens.size(), w.first_sample},
                                      speakers, error_))
    return false;

  double rate = recognizer_.sample_rate;
  WindowTokens window;
  window.tokens = w.tokens.data();
  window.count = w.tokens.size();
  if (input_.speakers) {
    window.speakers = speakers.data();
    window.speaker_count = speakers.size();
  }
  window.start = static_cast<double>(w.first_sample) / rate;
  window.end = static_cast<double>(w.end_sample) / rate;
  window.start_frame = w.start_frame;
  window.last = w.last;

  uint64_t pending_before = intake_->pending_words();
  size_t first_new = sentences_.size();
  if (!intake_->take_window(window, sentences_, error_)) return false;
  // Words that were pending before belong to earlier windows: with 3 pending before, 10 words in
  // new sentences and 2 pending after, the window added 9. The sum is signed because regrouping
  // tokens across a window border can lower the count, and such a result is stored as 0.
  int64_t added = static_cast<int64_t>(word_count(sentences_, first_new) + intake_->pending_words()) -
                  static_cast<int64_t>(pending_before);
  chunks_.push_back({window.start, window.end, static_cast<uint64_t>(std::max<int64_t>(added, 0)),
                     w.recovered});

  if (input_.progress) {
    // Without a known total the share is shown as 99%.
    double share = w.total_samples > 0 ? static_cast<double>(w.done_samples) /
                                             static_cast<double>(w.total_samples)
                                       : 0.99;
    input_.progress(transcribing_progress(input_.display_name, share));
  }
  return true;
}

bool Job::run(Transcript& transcript, std::string& error) {
  start_over();
  AudioSource source = audio_source_from_samples(input_.samples, input_.count);
  int result = recognizer_.transcribe(source, &Job::on_window, this);
  if (result < 0) {
    error = "out of memory while transcribing";
    return false;
  }
  // The callback stopped the run, so error_ holds the reason from the speaker track or the intake.
  if (result == 1) {
    error = error_;
    return false;
  }
  if (redo_) {
    start_over();
    for (const auto& slot : slots_) {
      // A gap would put later words after the wrong ones, so the replay fails instead of skipping
      // it.
      if (!slot) {
        error = "a chunk did not come";
        return false;
      }
      if (!process(*slot)) {
        error = error_;
        return false;
      }
    }
  }
  size_t first_new = sentences_.size();
  // Turns tokens still waiting for a sentence end into a last sentence, so it has to run before
  // sentences_ is moved out.
  if (!intake_->finish(sentences_, error)) return false;
  if (!chunks_.empty()) chunks_.back().words += word_count(sentences_, first_new);

  // Failures above leave the caller's transcript as it was; a failure of the speaker track below
  // leaves it empty.
  transcript = Transcript{};
  if (input_.speakers && !input_.speakers->finish(error)) return false;
  transcript.file = input_.display_name;
  transcript.duration = static_cast<double>(input_.count) / 16000.0;
  transcript.model = recognizer_.model_name;
  transcript.sentences = std::move(sentences_);
  transcript.chunks = std::move(chunks_);
  transcript.label_one_speaker = true;
  if (input_.speakers) {
    transcript.diarizer = input_.speakers->model_name();
    // Present but empty: speakers were on, and none has a name of its own yet.
    transcript.speaker_names.emplace();
  }
  return true;
}

}  // namespace

// The share is rounded to a whole percent: 0.426 shows as 43%.
std::string transcribing_progress(std::string_view display_name, double share) {
  return fmt::format("{}: transcribing {:.0f}%", display_name, share * 100.0);
}

bool run_transcription_job(const JobRecognizer& recognizer, const JobInput& input,
                           Transcript& transcript, std::string& error) {
  Job job(recognizer, input);
  return job.run(transcript, error);
}

}  // namespace zelvor
