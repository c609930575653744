/*
 * Feeds input frames through a converter and collects its output in one growing buffer. The order
 * is open, then feed for each block, then finish, because both later calls use the converter that
 * open creates.
 */
#include "decode/converted_audio.h"

#include <cstdlib>
#include <new>

namespace zelvor {

const char* ConvertedAudio::open(uint32_t rate, uint32_t channels, uint32_t mask,
                                 uint64_t expected_frames) {
  conv_.reset(audio_converter_new(kAudioRate));
  if (!conv_) return "problem.memory";
  if (audio_converter_configure(conv_.get(), rate, channels, mask) != 0) {
    return "decode.cant_convert";
  }
  // The rate is a divisor below. For 441,000 frames at 44,100 Hz the room is 160,000 + 64 samples.
  if (expected_frames != kAudioFramesUnknown && rate > 0) {
    // A little room for the resampler's rounding; a wrong header only costs a regrowth.
    const long double want = (long double)expected_frames * kAudioRate / rate + 64;
    // The bound also keeps the conversion to size_t in range.
    if (want < 1e12L) {
      try {
        samples_.reserve(size_t(want));
      } catch (const std::exception&) {
        // Grown as the samples come instead.
      }
    }
  }
  return nullptr;
}

bool ConvertedAudio::append(const float* p, size_t n) {
  try {
    samples_.insert(samples_.end(), p, p + n);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

bool ConvertedAudio::feed(const float* frames, size_t count) {
  // The drained block is only borrowed, so it is copied and not freed here.
  const float* out = nullptr;
  size_t n = 0;
  if (audio_converter_feed(conv_.get(), frames, count) != 0) return false;
  if (audio_converter_drain(conv_.get(), &out, &n) != 0) return false;
  return n == 0 || append(out, n);
}

bool ConvertedAudio::finish() {
  float* out = nullptr;
  size_t n = 0;
  if (audio_converter_take(conv_.get(), &out, &n) != 0) return false;
  const bool ok = n == 0 || append(out, n);
  // Unlike a drained block, this one is the caller's to free, also when the append failed.
  std::free(out);
  return ok;
}

}  // namespace zelvor
