/*
 * Builds a small diarizer from a shape and a seed by writing it to a temporary file and opening
 * that file, with owning pointers for the model and the stream. Tests pass FrameLog::take as the
 * callback and a FrameLog as its argument; its speakers field must be set first, since it is the
 * row width.
 */
#pragma once
// Small random diarizers for tests, and a collector of the frames they report.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "zelvor/diarizer.h"
#include "zelvor/model.h"
#include "zvm/presets.h"

namespace zelvor::test {

struct DiarModelCloser {
  void operator()(Model* m) const { model_close(m); }
};
using DiarModelPtr = std::unique_ptr<Model, DiarModelCloser>;

struct DiarizerCloser {
  void operator()(Diarizer* d) const { diarizer_free(d); }
};
using DiarizerPtr = std::unique_ptr<Diarizer, DiarizerCloser>;

// The result is built before dir is destroyed, so the file is there while it is opened. A failed
// write gives null.
inline DiarModelPtr open_written(const zvm::Writer& w) {
  TempDir dir;
  const std::string path = (dir / "d.zvm").string();
  std::string error;
  if (!w.write(path, &error)) return nullptr;
  char msg[512];
  return DiarModelPtr(model_open(path.c_str(), msg, sizeof msg));
}

inline zvm::DiarizerShape tiny_diarizer_shape() { return *zvm::diarizer_preset("tiny-diarizer"); }

inline DiarModelPtr tiny_diarizer(const zvm::DiarizerShape& shape = tiny_diarizer_shape(),
                                  uint64_t seed = 3) {
  return open_written(zvm::make_diarizer(shape, seed, "tiny-diarizer"));
}

// Every frame the diarizer reports, checked to arrive in order, each once.
struct FrameLog {
  uint32_t speakers = 0;
  std::vector<float> probabilities;
  int64_t next = 0;
  bool out_of_order = false;
  int calls = 0;
  int stop_after = -1;  // stop when this many calls were made

  static int take(void* argument, int64_t first, int64_t count, const float* p) {
    FrameLog& log = *static_cast<FrameLog*>(argument);
    // The flag stays set once raised, while next moves on to this batch's end.
    if (first != log.next || count < 1) log.out_of_order = true;
    log.next = first + count;
    log.probabilities.insert(log.probabilities.end(), p, p + size_t(count) * log.speakers);
    ++log.calls;
    return log.stop_after >= 0 && log.calls >= log.stop_after ? 1 : 0;
  }
  // Divides by speakers, so zero is not allowed: 32 values for 4 speakers are 8 frames.
  int64_t frames() const { return int64_t(probabilities.size() / speakers); }
};

}  // namespace zelvor::test
