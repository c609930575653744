#pragma once
// The opened model handle. Engine code reads these fields directly; the front end only sees the
// opaque handle of include/zelvor/model.h.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/model/container.h"
#include "engine/model/file_map.h"
#include "engine/model/weights.h"
#include "zelvor/model.h"

namespace zelvor {

// The vocabulary block's views (recognizers only; count 0 for a diarizer).
struct VocabularyView {
  uint32_t count = 0;
  const uint8_t* offsets = nullptr;  // count + 1 little-endian u32
  const uint8_t* types = nullptr;    // count bytes
  const char* text = nullptr;
  const char* punctuation = nullptr;
  uint32_t punctuation_len = 0;
};

struct Model {
  FileMap file;
  char name[64] = {};
  Architecture arch = Architecture::recognizer;
  Container container;
  VocabularyView vocab;
  const char* metadata = nullptr;
  uint64_t metadata_size = 0;

  FeatureWeights features;
  std::unique_ptr<RecognizerWeights> recognizer;  // set for "parakeet-tdt"
  std::unique_ptr<DiarizerWeights> diarizer;      // set for "sortformer"
};

// The text of piece `id` with its length; an id outside the vocabulary gives "" and 0.
const char* model_piece(const Model* model, int64_t id, size_t* length);
// The piece's type code (1 to 5), or 0 for an id outside the vocabulary.
uint8_t model_piece_type(const Model* model, int64_t id);

// Binds params and tensors of a model whose container is checked; 0, or -1 with a reason.
int model_bind(Model& model, char* reason, size_t reason_size);

}  // namespace zelvor
