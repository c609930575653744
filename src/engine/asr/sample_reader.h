#pragma once
// The engine's only way to the caller's samples: every read goes through one lock so the
// caller's reader is never entered twice at once.

#include <cstdint>
#include <mutex>

#include "zelvor/recognizer.h"

namespace zelvor {

class SampleReader {
 public:
  explicit SampleReader(const AudioSource& source) : source_(source) {}
  // Copies count samples from sample `first`; false when the caller's reader fails.
  bool read(int64_t first, float* destination, uint64_t count) const;
  // For a source of unknown length: blocks until `wanted` samples exist or the input ended,
  // and returns how many exist. For a known length, the length.
  int64_t available(int64_t wanted) const;
  bool length_known() const { return source_.total >= 0; }

 private:
  AudioSource source_;
  mutable std::mutex lock_;
};

}  // namespace zelvor
