// A WAV, RF64 or AIFF file through the engine's reader and on through the channel mixer and
// resampler to 16 kHz mono, as the decoder choice reads one.

#include <algorithm>
#include <vector>

#include "decode/converted_audio.h"
#include "fuzz_file.h"
#include "zelvor/audio.h"

using namespace zelvor;

namespace {

// A header may claim 1 Hz, which the resampler stretches 16,000-fold; past this many output
// samples every path of the converter has run, and an input stays quick.
constexpr size_t kOutputCap = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::MemoryFile file;
  file.set(data, size);
  AudioFileInfo info;
  char error[256];
  AudioFile* reader = audio_file_open(file.path().c_str(), &info, error, sizeof error);
  if (!reader) return 0;
  if (info.channels < 1 || info.channels > 256 || info.sample_rate < 1 || info.bytes_per_sample < 1 ||
      info.bytes_per_sample > 8)
    fuzz::broken("an accepted header with impossible info");
  // As the decoder choice does: the room set aside is never more than the file can hold.
  uint64_t expected = info.frames;
  const uint64_t frame_bytes = uint64_t(info.channels) * info.bytes_per_sample;
  if (expected != kAudioFramesUnknown) expected = std::min<uint64_t>(expected, size / frame_bytes);
  ConvertedAudio audio;
  const bool converting = audio.open(info.sample_rate, info.channels, 0, expected) == nullptr;
  // Odd piece sizes take the reader's refill through its partial-frame paths.
  const size_t piece = 1 + size % 1531;
  std::vector<float> block(piece * info.channels);
  uint64_t total = 0;
  for (;;) {
    size_t n = audio_file_read(reader, block.data(), piece);
    if (n > piece) fuzz::broken("more frames than asked for");
    total += n;
    if (converting && n > 0 && audio.samples().size() < kOutputCap && !audio.feed(block.data(), n))
      fuzz::broken("the converter failed on frames it was configured for");
    if (n < piece) break;
  }
  if (info.frames != kAudioFramesUnknown && total > info.frames)
    fuzz::broken("more frames than the header promised");
  if (total * info.channels * info.bytes_per_sample > size) fuzz::broken("more samples than bytes");
  char reason[256];
  audio_file_status(reader, reason, sizeof reason);
  if (converting && !audio.finish()) fuzz::broken("the converter failed to flush");
  audio_file_close(reader);
  return 0;
}
