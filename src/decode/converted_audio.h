#pragma once
// A converter together with the samples it has produced so far. The output moves into the
// buffer after every feed, so the whole audio is never held twice (the converter's own
// block would otherwise be copied at the end, doubling the peak for long files).

#include <cstdint>
#include <memory>

#include "decode/decode.h"
#include "zelvor/audio.h"

namespace zelvor {

class ConvertedAudio {
 public:
  // `expected_frames`: input frames when the length is known (kAudioFramesUnknown otherwise),
  // so the buffer is sized once. Null, or the message key of the failure.
  const char* open(uint32_t rate, uint32_t channels, uint32_t mask, uint64_t expected_frames);
  bool feed(const float* frames, size_t count);
  // Flushes the converter; the samples are then complete.
  bool finish();
  AudioBuffer& samples() { return samples_; }

 private:
  bool append(const float* p, size_t n);
  struct Free {
    void operator()(AudioConverter* c) const { audio_converter_free(c); }
  };
  std::unique_ptr<AudioConverter, Free> conv_;
  AudioBuffer samples_;
};

}  // namespace zelvor
