#pragma once
// The speech recognizer's plain interface: records that cross the engine boundary and the
// calls that make, run and release a recognizer.

#include <cstddef>
#include <cstdint>

namespace zelvor {

struct Model;
struct Recognizer;

// One emitted piece. frame counts encoder frames from the start frame of its window.
struct Token {
  uint32_t piece = 0;  // vocabulary id, never the blank
  int32_t frame = 0;
  int32_t frames = 0;  // duration in encoder frames
};

// A run of tokens that forms one word (see tokens_words).
struct Word {
  int32_t first = 0;  // index of the first token
  int32_t count = 0;
  int32_t start = 0;  // frame of the first token
  int32_t end = 0;    // frame + frames of the last token
};

// Where the engine gets samples (mono float at the model's rate). read is never entered twice
// at once and never asked for samples beyond total (or beyond what available reported).
struct AudioSource {
  int64_t total = 0;  // 0: nothing to do; negative: length not known yet
  int (*read)(void* user, int64_t first, float* destination, uint64_t count) = nullptr;
  void* user = nullptr;
  // Only for an unknown length: blocks until samples up to `wanted` exist or the input ended,
  // and returns how many samples exist so far.
  int64_t (*available)(void* user, int64_t wanted) = nullptr;
};

struct TranscribeOptions {
  double window_seconds = 30.72;  // longest stretch decoded at once, at least one second
  int32_t recover_gaps = 1;       // re-decode loud stretches left without words
  int32_t overlap = 1;            // neighbouring windows overlap by 2 s
};

// One window's result, handed to the callback in window order.
struct WindowResult {
  uint64_t index = 0;
  uint64_t count = 0;  // windows planned, or 0 when the length was not known in advance
  int64_t first_sample = 0;
  int64_t end_sample = 0;  // exclusive
  const Token* tokens = nullptr;  // sorted by frame; valid only during the callback
  int32_t token_count = 0;
  int32_t recovered = 0;  // stretches re-decoded by gap recovery
  uint64_t done_samples = 0;   // core lengths delivered so far, this one included
  uint64_t total_samples = 0;  // core lengths of all planned windows, or 0 when unknown
  int32_t start_frame = 0;     // first_sample / samples per encoder frame, halves up
  int32_t provisional = 0;     // 1: delivered again, completed, before the end
};

// Returns 0 to go on; anything else stops the transcription.
using ResultCallback = int (*)(void* user, const WindowResult* result);

// A recognizer for a speech model (none for a diarizer's model or on failure). threads <= 0
// means one per processor core.
Recognizer* recognizer_new(const Model* model, int32_t threads);
void recognizer_free(Recognizer* recognizer);  // may be null
int32_t recognizer_threads(const Recognizer* recognizer);

// A source whose read copies from samples[first..]; samples must outlive the transcription.
AudioSource audio_source_from_samples(const float* samples, uint64_t count);

// 0 finished, 1 stopped by the callback, -1 failed. options may be null (defaults). The
// callback runs on the calling thread, one window at a time.
int recognizer_transcribe(Recognizer* recognizer, const AudioSource* source,
                          const TranscribeOptions* options, ResultCallback callback, void* user);

}  // namespace zelvor
