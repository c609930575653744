/*
 * Presents a float array as an AudioSource whose callback copies out the requested range; the
 * array is not copied, so it must outlive the source.
 */
#include <cstring>

#include "zelvor/recognizer.h"

namespace zelvor {

namespace {

int read_array(void* user, int64_t first, float* destination, uint64_t count) {
  std::memcpy(destination, static_cast<const float*>(user) + first, count * sizeof(float));
  return 0;
}

}  // namespace

AudioSource audio_source_from_samples(const float* samples, uint64_t count) {
  AudioSource s;
  s.total = int64_t(count);
  s.read = read_array;
  s.user = const_cast<float*>(samples);
  return s;
}

}  // namespace zelvor
