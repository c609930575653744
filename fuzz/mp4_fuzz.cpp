// An MP4, QuickTime or 3GP file's boxes: the presented range of its first sound track from
// the edit list or the iTunSMPB tag, and the cut it makes.

#include <cmath>

#include "decode/mp4.h"
#include "fuzz_file.h"

using namespace zelvor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::MemoryFile file;
  file.set(data, size);
  std::optional<TrimRange> range = read_mp4_trim_range(file.path());
  if (!range) return 0;
  if (!std::isfinite(range->start) || !std::isfinite(range->length) ||
      !std::isfinite(range->lead_silence) || range->start < 0 || range->length < 0 ||
      range->lead_silence < 0 || range->lead_silence > 600)
    fuzz::broken("a range outside the bounds the reader keeps");
  if (range->has_length != (range->length > 0)) fuzz::broken("has_length without a length");
  AudioBuffer samples(4000, 0.5f);
  AudioBuffer cut = apply_trim_range(samples, *range);
  if (cut.size() > samples.size() + size_t(std::lround(range->lead_silence * kAudioRate)))
    fuzz::broken("a cut longer than the samples and the silence");
  return 0;
}
