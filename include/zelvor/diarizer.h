#pragma once
// The streaming speaker diarizer: fed mono samples piece by piece, it reports for every output
// frame the probability that each of its speakers is talking.

#include <cstddef>
#include <cstdint>

namespace zelvor {

struct Model;
struct Diarizer;

struct SpeakerTurn {
  int64_t start = 0;  // first sample
  int64_t end = 0;    // one past the last sample
  int32_t speaker = 0;
};

struct SpeakerSegment {
  int64_t start = 0;
  int64_t end = 0;
};

// Receives `count` output frames from frame `first`, each a row of K probabilities valid only
// during the call. Returns 0 to go on, anything else to stop.
using DiarizerFrames = int (*)(void* argument, int64_t first, int64_t count,
                               const float* probabilities);

// K for a diarizer model; 0 for none or a speech model.
uint32_t diarizer_speakers(const Model* model);

// Null for a model that is not a diarizer, or when memory or a thread is missing. threads < 1
// means every core.
Diarizer* diarizer_create(const Model* model, int32_t threads);
void diarizer_free(Diarizer* diarizer);  // may be null
// Forgets the stream so a new file can start.
void diarizer_reset(Diarizer* diarizer);

// Appends samples and runs every step they make possible: 0, 1 when the callback stopped it,
// -1 when the sample buffer had no room (the rest of the samples are dropped).
int diarizer_push(Diarizer* diarizer, const float* samples, uint64_t count,
                  DiarizerFrames callback, void* argument);
// Runs the last steps on whatever samples there are, then resets: 0, or 1 when stopped.
int diarizer_finish(Diarizer* diarizer, DiarizerFrames callback, void* argument);

// Samples per output frame of a diarizer model.
uint32_t diarizer_frame_samples(const Model* model);

// Speaker turns (probability above 0.5), sorted by start then speaker; `turns` has room for
// K x ceil(frames / 2). Returns the number written.
size_t diarizer_turns(const Model* model, const float* probabilities, uint64_t frames,
                      SpeakerTurn* turns);

// The speaker most present in each segment; times are in units of `unit` samples.
void diarizer_assign(const Model* model, const float* probabilities, uint64_t frames,
                     uint32_t unit, const SpeakerSegment* segments, size_t count,
                     int32_t* speakers);

}  // namespace zelvor
