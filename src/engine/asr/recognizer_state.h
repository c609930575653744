#pragma once
// The recognizer instance: its model, pool, working memory and decoder state.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/asr/decoder.h"
#include "engine/asr/encoder_area.h"
#include "engine/asr/vad_network.h"
#include "engine/kernels/kernels.h"
#include "zelvor/recognizer.h"

namespace zelvor {

struct FeatureWeights;
struct RecognizerWeights;
struct ThreadPool;

struct Recognizer {
  const Model* model = nullptr;
  const FeatureWeights* features = nullptr;
  const RecognizerWeights* weights = nullptr;
  ThreadPool* pool = nullptr;
  int threads = 1;          // the threads in use (the pool's active count)
  int second_threads = 0;   // the count the encoder may time against `threads`
  int calibration_left = 0; // long windows until the timing run
  EncoderArea area;
  DecoderState decoder;
  std::unique_ptr<VadState> vad;
  // Lanes 1..lane_count-1 (lane 0 is this recognizer), made when first needed.
  int lane_count = 1;
  std::vector<Recognizer*> lanes;  // entry 0 unused
  ThreadPool* lane_pool = nullptr;  // runs the lanes, lane_count threads

  ~Recognizer();
};

// A recognizer with exactly `threads` threads and no lanes (also used for lanes).
Recognizer* recognizer_make(const Model* model, int threads);

}  // namespace zelvor
