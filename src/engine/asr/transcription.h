#pragma once
// One call of recognizer_transcribe: voice activity, the plan, and in-order delivery with
// stitching and gap recovery.

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/asr/gap_recovery.h"
#include "engine/asr/model_pieces.h"
#include "engine/asr/sample_reader.h"
#include "engine/asr/speech_segmenter.h"
#include "engine/asr/stitcher.h"
#include "engine/asr/window_plan.h"
#include "zelvor/recognizer.h"

namespace zelvor {

struct Recognizer;

enum class Outcome { done, stopped, failed };

struct Transcription {
  Transcription(Recognizer& recognizer, const AudioSource& source, const TranscribeOptions& o,
                ResultCallback callback, void* user, int64_t window, int64_t overlap);

  Recognizer& r;
  SampleReader reader;
  ModelPieces pieces;
  TranscribeOptions options;
  ResultCallback callback;
  void* user;
  int sample_rate;
  int frame_samples;  // G
  int64_t window;     // W
  SpeechSegmenter speech_a, speech_b;
  WindowPlanner planner;
  bool length_known;
  PlanStatistics stats;
  std::optional<GapRecovery> recovery;
  Stitcher stitcher;
  size_t delivered = 0;        // windows delivered
  uint64_t delivered_samples = 0;
  // Stitched tokens of windows delivered before the statistics were known.
  struct Held {
    std::vector<Token> tokens;
    int32_t from = 0;
  };
  std::vector<Held> held;
  std::vector<float> core;

  const std::vector<PlannedWindow>& windows() const { return planner.windows(); }

  // Runs the voice detector over samples [from, from + n) (n whole frames, or the input's
  // tail zero-padded) and feeds both segmenters.
  bool score(std::vector<float>& buffer, std::vector<float>& probabilities, int64_t from,
             int64_t n);
  // Stitches, recovers gaps (decoding with `decoder` into its projection buffer `buffer`),
  // sorts and hands window k to the callback.
  Outcome deliver(size_t k, std::vector<Token>& tokens, Recognizer& decoder, int buffer);
  // Gap recovery of window k's stitched tokens; -1 on failure, else stretches re-decoded.
  int recover(size_t k, std::vector<Token>& tokens, int32_t from, Recognizer& decoder,
              int buffer);
  Outcome call(size_t k, const std::vector<Token>& tokens, int recovered, bool provisional);
};

// Decoding the planned windows [first, end) in order with delivery: several lanes or the
// pipeline on the recognizer's own pool.
Outcome decode_windows(Transcription& t, size_t first, size_t end);
Outcome decode_in_lanes(Transcription& t, int lanes);

}  // namespace zelvor
