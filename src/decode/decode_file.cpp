// The decoder choice: the engine's WAV/AIFF reader first, then the system decoder with its
// timing corrections, then ffmpeg.

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "decode/converted_audio.h"
#include "decode/decoder_choice.h"
#include "decode/ffmpeg.h"
#include "decode/mp3.h"
#include "decode/mp4.h"
#include "decode/trim.h"
#include "util/lower_case.h"
#include "util/utf8.h"
#include "zelvor/audio.h"

namespace zelvor {
namespace {

constexpr size_t kReadFrames = 4096;

struct FileClose {
  void operator()(AudioFile* f) const { audio_file_close(f); }
};
std::string convert_detail(uint32_t channels, uint32_t rate) {
  return fmt::format("{} channels at {} Hz", channels, rate);
}

// The engine's reader, once it accepted the header; nothing when the file should go on to
// the system decoder instead.
std::optional<DecodeResult> decode_with_reader(AudioFile* file, const AudioFileInfo& info,
                                               bool os_available, uint64_t file_size) {
  std::unique_ptr<AudioFile, FileClose> owned(file);
  // The system decoder knows the speaker layouts of multichannel files.
  if (info.channels >= 3 && os_available) return std::nullopt;
  // A damaged header can promise gigabytes of samples in a file of a few bytes; the room set
  // aside for them is never more than the file can hold.
  uint64_t expected = info.frames;
  const uint64_t frame_bytes = uint64_t(info.channels) * info.bytes_per_sample;
  if (expected != kAudioFramesUnknown && frame_bytes > 0)
    expected = std::min(expected, file_size / frame_bytes);
  ConvertedAudio audio;
  if (const char* key = audio.open(info.sample_rate, info.channels, 0, expected))
    return DecodeResult::fail(key, convert_detail(info.channels, info.sample_rate));
  std::vector<float> block(kReadFrames * info.channels);
  uint64_t total = 0;
  for (;;) {
    size_t n = audio_file_read(file, block.data(), kReadFrames);
    total += n;
    if (n > 0 && !audio.feed(block.data(), n)) return DecodeResult::fail("problem.memory");
    if (n < kReadFrames) break;
  }
  if (total == 0) {
    char reason[256] = {};
    if (audio_file_status(file, reason, sizeof reason) != 0) return DecodeResult::fail("decode.unreadable", reason);
    return DecodeResult::none();
  }
  // A fault after some frames (a cut file) keeps what was read.
  if (!audio.finish()) return DecodeResult::fail("problem.memory");
  return DecodeResult::of(std::move(audio.samples()));
}

// The extension, ASCII-lower-cased, of the last path component; empty when there is none.
std::string extension(const std::string& path) {
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  size_t dot = name.rfind('.');
  if (name == ".." || dot == std::string::npos || dot == 0) return {};
  std::string ext = name.substr(dot + 1);
  if (!utf8_valid(ext)) return {};
  return ascii_lower(ext);
}

// FLAC's STREAMINFO length, as sample count at kAudioRate; 0 when unknown.
uint64_t flac_length(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  unsigned char b[26];
  size_t n = std::fread(b, 1, sizeof b, f);
  std::fclose(f);
  if (n < sizeof b || b[0] != 'f' || b[1] != 'L' || b[2] != 'a' || b[3] != 'C') return 0;
  if ((b[4] & 0x7F) != 0 || (uint32_t(b[5]) << 16 | uint32_t(b[6]) << 8 | b[7]) != 34) return 0;
  uint64_t rate = uint64_t(b[18]) << 12 | uint64_t(b[19]) << 4 | b[20] >> 4;
  uint64_t total = uint64_t(b[21] & 0x0F) << 32 | uint64_t(b[22]) << 24 | uint64_t(b[23]) << 16 |
                   uint64_t(b[24]) << 8 | b[25];
  if (rate == 0 || total == 0) return 0;
  return (total * kAudioRate + rate / 2) / rate;
}

bool mp4_family(const std::string& path) {
  const std::string ext = extension(path);
  return ext == "mp4" || ext == "m4a" || ext == "m4v" || ext == "mov" || ext == "3gp";
}

AudioBuffer correct_os_output(const std::string& path, AudioBuffer samples) {
  if (mp4_family(path)) {
    if (auto range = read_mp4_trim_range(path)) samples = apply_trim_range(std::move(samples), *range);
  }
  if (auto range = mp3_range_for_os_decoder(read_mp3_gapless_info(path))) samples = apply_trim_range(std::move(samples), *range);
  if (uint64_t limit = flac_length(path); limit > 0 && samples.size() > limit) samples.resize(size_t(limit));
  return samples;
}

DecodeResult decode_with_os(const std::string& path, const DecoderSetup& setup) {
  if (!setup.os_available) return DecodeResult::fail("decode.needs_media_foundation");
  float* out = nullptr;
  size_t count = 0;
  char error[512] = {};
  int rc = media_foundation_decode(path.c_str(), kAudioRate, &out, &count, error, sizeof error);
  if (rc == kMediaDecodeUnavailable) return DecodeResult::fail("decode.needs_media_foundation");
  if (rc == kMediaDecodeNoAudio) return DecodeResult::none();
  if (rc != kMediaDecodeOk) return DecodeResult::fail("decode.unreadable", error);
  AudioBuffer samples(out, out + count);
  std::free(out);
  if (samples.empty()) return DecodeResult::none();
  return DecodeResult::of(correct_os_output(path, std::move(samples)));
}

// ffmpeg skips an edit list's media start itself, but neither puts back the time of its empty
// edits (a track that starts after the movie does: its speech came out that much early) nor
// ends at the edit's length (the encoder's padding stayed).
DecodeResult decode_with_ffmpeg(const std::string& ffmpeg, const std::string& path) {
  DecodeResult result = run_ffmpeg(ffmpeg, path);
  if (result.kind != DecodeResult::Kind::samples || !mp4_family(path)) return result;
  bool by_edit_list = false;
  std::optional<TrimRange> range = read_mp4_trim_range(path, &by_edit_list);
  if (!range || !by_edit_list) return result;
  range->start = 0;
  result.samples = apply_trim_range(std::move(result.samples), *range);
  return result;
}

}  // namespace

DecodeResult decode_file_with(const std::string& path, const DecoderSetup& setup) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return DecodeResult::fail("decode.not_found");

  if (setup.choice == DecoderChoice::ffmpeg) {
    if (!setup.ffmpeg) return DecodeResult::fail("decode.needs_ffmpeg");
    return decode_with_ffmpeg(*setup.ffmpeg, path);
  }
  if (setup.choice == DecoderChoice::automatic) {
    AudioFileInfo info;
    if (AudioFile* file = audio_file_open(path.c_str(), &info, nullptr, 0)) {
      if (auto result = decode_with_reader(file, info, setup.os_available, uint64_t(st.st_size)))
        return std::move(*result);
    }
  }
  DecodeResult os = decode_with_os(path, setup);
  if (os.kind != DecodeResult::Kind::error || setup.choice == DecoderChoice::os) return os;
  if (!setup.ffmpeg) {
    if (os.error.key == "decode.unreadable") os.error.key = "decode.unreadable_try_ffmpeg";
    return os;
  }
  return decode_with_ffmpeg(*setup.ffmpeg, path);
}

}  // namespace zelvor
