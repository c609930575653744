// A .zvm file through model_open: the container check, then binding, then the accessors the
// engine reads a bound model through.

#include <cmath>
#include <cstring>

#include "engine/model/model.h"
#include "fuzz_file.h"
#include "zelvor/model.h"

using namespace zelvor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::MemoryFile file;
  file.set(data, size);
  char message[512];
  Model* model = model_open(file.path().c_str(), message, sizeof message);
  if (!model) {
    if (!std::memchr(message, 0, sizeof message) || message[0] == 0) fuzz::broken("no reason given");
    return 0;
  }
  if (std::strlen(model_name(model)) == 0) fuzz::broken("an empty model name");
  if (model_sample_rate(model) != 16000) fuzz::broken("a sample rate other than 16000");
  double frame = model_frame_seconds(model);
  if (!(frame > 0) || !std::isfinite(frame)) fuzz::broken("a frame length that is not positive");
  // Every piece, and the ids just outside the vocabulary.
  size_t total = 0;
  for (int64_t id = -1; id <= int64_t(model->vocab.count); ++id) {
    size_t length = 0;
    const char* text = model_piece(model, id, &length);
    if (std::memchr(text, 0, length)) fuzz::broken("a piece holding a NUL byte");
    total += length;
  }
  if (total > size) fuzz::broken("pieces longer than the file");
  model_close(model);
  return 0;
}
