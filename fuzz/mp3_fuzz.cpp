// The start of an MP3 file: ID3v2 tags, the first frame, the Xing/Info header and the LAME
// extension, and the trims each decoder's output gets from them.

#include <cmath>

#include "decode/mp3.h"
#include "fuzz_file.h"

using namespace zelvor;

namespace {

void check(const std::optional<TrimRange>& range) {
  if (!range) return;
  if (!(range->start >= 0) || !std::isfinite(range->start)) fuzz::broken("a start that is not a time");
  if (range->has_length && (!(range->length > 0) || !std::isfinite(range->length)))
    fuzz::broken("a length that is not a time");
  if (range->lead_silence != 0) fuzz::broken("lead silence from an MP3");
  AudioBuffer samples(4000, 0.5f);
  AudioBuffer cut = apply_trim_range(samples, *range);
  if (cut.size() > samples.size()) fuzz::broken("a trim that adds samples");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::MemoryFile file;
  file.set(data, size);
  std::optional<Mp3GaplessInfo> info = read_mp3_gapless_info(file.path());
  if (info) {
    if (info->samples_per_frame != 1152 && info->samples_per_frame != 576)
      fuzz::broken("a frame of neither 1152 nor 576 samples");
    if (info->sample_rate < 8000 || info->sample_rate > 48000) fuzz::broken("an MP3 rate out of the tables");
    if (info->encoder_delay > 4095 || info->padding > 4095) fuzz::broken("a 12-bit field above 4095");
  }
  check(mp3_range_for_os_decoder(info));
  check(mp3_range_for_ffmpeg(info));
  return 0;
}
