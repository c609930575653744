/*
 * Numbers the speakers of a file from the diarizer's per-frame activity. For each window,
 * number_tokens groups tokens into words, pushes audio until the activity covers the last word,
 * and turns the diarizer's speaker indices into file-wide numbers. The activity, the count of
 * samples fed and the number table carry over between windows, so windows must come in file order
 * and reset must precede a new pass. finish feeds the remaining audio and derives the turns, using
 * the numbers that the words have earned by then.
 */
#include "transcribe/diarizer_track.h"

#include <algorithm>

#include "zelvor/model.h"

namespace zelvor {

namespace {

constexpr uint64_t kLookAhead = 496000;  // 31 s at 16 kHz
constexpr const char* kOutOfMemory = "out of memory while telling the speakers apart";

}  // namespace

// At least one speaker is assumed because activity_frames divides by speakers_.
DiarizerTrack::DiarizerTrack(const DiarizerTrackInput& input)
    : in_(input),
      speakers_(std::max<uint32_t>(diarizer_speakers(input.model), 1)),
      frame_samples_(diarizer_frame_samples(input.model)) {
  reset();
}

void DiarizerTrack::reset() {
  diarizer_reset(in_.diarizer);
  activity_.clear();
  fed_ = 0;
  finished_ = false;
  // 0 marks a diarizer speaker that has no number yet.
  numbers_.assign(speakers_, 0);
  next_number_ = 0;
  turns_.clear();
}

int DiarizerTrack::take_frames(void* argument, int64_t first, int64_t count, const float* p) {
  DiarizerTrack& t = *static_cast<DiarizerTrack*>(argument);
  // Frames arrive in order from 0, so row f of the activity is frame f.
  if (uint64_t(first) != t.activity_frames()) return 1;
  t.activity_.insert(t.activity_.end(), p, p + size_t(count) * t.speakers_);
  return 0;
}

// Pushes the samples from fed_ up to target; target must not be below fed_, as the difference is
// unsigned.
bool DiarizerTrack::feed_to(uint64_t target, std::string& error) {
  const int r = diarizer_push(in_.diarizer, in_.samples + fed_, target - fed_, take_frames, this);
  fed_ = target;
  if (r != 0) {
    error = kOutOfMemory;
    return false;
  }
  return true;
}

bool DiarizerTrack::end_input(std::string& error) {
  // Set before the flush, so the stream is not finished a second time, even after a failure.
  finished_ = true;
  if (diarizer_finish(in_.diarizer, take_frames, this) != 0) {
    error = kOutOfMemory;
    return false;
  }
  return true;
}

bool DiarizerTrack::number_tokens(const SpeakerWindow& window, std::vector<int32_t>& numbers,
                                  std::string& error) {
  const int64_t F = in_.recognizer_frame;
  std::vector<Word> words(window.count);
  const size_t n = window.count
                       ? size_t(in_.vocabulary->words(in_.vocabulary->user, window.tokens,
                                                      window.count, words.data()))
                       : 0;
  words.resize(n);
  std::vector<SpeakerSegment> segments(n);
  for (size_t i = 0; i < n; ++i) {
    segments[i].start = window.first_sample + F * words[i].start;
    segments[i].end = window.first_sample + F * words[i].end;
  }
  uint64_t needed = 0;
  if (n > 0) {
    const int64_t x = std::max<int64_t>(segments.back().end - 1, 0);
    // Rounds the last word's end up to a whole recognizer frame: with F = 1280, an end of 2561
    // gives 3840, while 2560 stays 2560.
    needed = uint64_t(F * (x / F + 1));
  }
  while (!finished_ && activity_frames() * frame_samples_ < needed) {
    // The first push reaches past the needed point by the look-ahead; if frames still lag, each
    // further round adds one diarizer frame of audio. At the end of the file nothing is left to
    // push, and end_input flushes the stream and ends the loop.
    const uint64_t target =
        std::min(std::max(fed_ + frame_samples_, needed + kLookAhead), in_.count);
    if (fed_ < target) {
      if (!feed_to(target, error)) return false;
    } else if (!end_input(error)) {
      return false;
    }
  }

  std::vector<int32_t> indices(n, 0);
  diarizer_assign(in_.model, activity_.data(), activity_frames(), uint32_t(F), segments.data(),
                  n, indices.data());
  numbers.assign(window.count, 0);
  for (size_t i = 0; i < n; ++i) {
    int32_t& number = numbers_[size_t(indices[i])];
    // Numbers follow first use by a word: indices 2, 0, 2 become 1, 2, 1 in a fresh file.
    if (number == 0) number = ++next_number_;
    for (int32_t t = 0; t < words[i].count; ++t) numbers[size_t(words[i].first + t)] = number;
  }
  // Tokens outside words take the number before them; leading ones the window's first.
  int32_t first_found = 0;
  for (int32_t v : numbers)
    if (v != 0) {
      first_found = v;
      break;
    }
  // For example 0 0 2 0 1 becomes 2 2 2 2 1. A window without words gets 1 throughout.
  int32_t last = first_found != 0 ? first_found : 1;
  for (int32_t& v : numbers) {
    if (v == 0) v = last;
    last = v;
  }
  return true;
}

bool DiarizerTrack::finish(std::string& error) {
  if (!finished_) {
    if (fed_ < in_.count && !feed_to(in_.count, error)) return false;
    if (!end_input(error)) return false;
  }
  const uint64_t frames = activity_frames();
  // Room for a speaker active in every other frame: 5 frames allow 3 turns each.
  std::vector<SpeakerTurn> turns(size_t(speakers_) * ((frames + 1) / 2));
  const size_t n = diarizer_turns(in_.model, activity_.data(), frames, turns.data());
  const double rate = double(model_sample_rate(in_.model));
  turns_.clear();
  for (size_t i = 0; i < n; ++i) {
    const int32_t number = numbers_[size_t(turns[i].speaker)];
    // Speakers to whom no word was assigned have no number, and their turns are left out.
    if (number != 0) turns_.push_back({double(turns[i].start) / rate, double(turns[i].end) / rate, number});
  }
  return true;
}

std::string DiarizerTrack::model_name() const { return zelvor::model_name(in_.model); }

}  // namespace zelvor
