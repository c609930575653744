// Files written by a real tool, read by the engine's reader, compared with the same tool's own
// reading of them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "zelvor/audio.h"

namespace zelvor {
namespace {

// A missing tool fails the test instead of skipping it, so the comparison can't silently stop
// running. ADD_FAILURE is used because ASSERT macros can't be used in a function that returns a
// value.
bool have_sox() {
  if (std::system("command -v sox >/dev/null 2>&1") == 0) return true;
  ADD_FAILURE() << "sox is needed for this test and is not on PATH (apt-get install sox)";
  return false;
}

// Has sox decode the file to raw 32-bit floats on its standard output and collects them, channels
// interleaved. The exit status from pclose is checked because a sox that fails midway would
// otherwise look like a short file.
std::vector<float> sox_reading(const std::string& path) {
  std::string cmd = "sox '" + path + "' -t f32 -";
  FILE* p = popen(cmd.c_str(), "r");
  std::vector<float> v;
  float buf[4096];
  size_t n;
  while (p && (n = std::fread(buf, sizeof(float), 4096, p)) > 0) v.insert(v.end(), buf, buf + n);
  if (p) {
    EXPECT_EQ(pclose(p), 0) << cmd;
  }
  return v;
}

TEST(SoxFiles, ReaderAgreesWithSox) {
  if (!have_sox()) return;
  test::TempDir dir;
  const std::string src = (dir / "src.wav").string();
  // 0.2 seconds at 22050 Hz is 4410 frames, or 8820 floats in two channels. A different tone in
  // each channel makes swapped channels visible.
  ASSERT_EQ(std::system(("sox -n -r 22050 -c 2 -b 16 '" + src + "' synth 0.2 sine 300 sine 700 vol 0.9").c_str()), 0);
  struct Case {
    const char* options;
    const char* name;
    uint32_t format, bytes;
  } cases[] = {
      {"-b 8", "u8.wav", kAudioFormatPcm, 1},         {"-b 24", "s24.wav", kAudioFormatPcm, 3},
      {"-b 32", "s32.wav", kAudioFormatPcm, 4},       {"-e u-law", "ulaw.wav", kAudioFormatMulaw, 1},
      {"-e a-law", "alaw.wav", kAudioFormatAlaw, 1},  {"-e float -b 32", "f32.wav", kAudioFormatFloat, 4},
      {"-e float -b 64", "f64.wav", kAudioFormatFloat, 8},
      {"-b 16", "s16.aiff", kAudioFormatPcm, 2},      {"-b 8", "s8.aiff", kAudioFormatPcm, 1},
      {"-b 24", "s24.aiff", kAudioFormatPcm, 3},      {"-e float -b 32", "f32.aifc", kAudioFormatFloat, 4},
      {"-e signed -b 16", "s16.aifc", kAudioFormatPcm, 2},
  };
  for (const auto& c : cases) {
    const std::string path = (dir / c.name).string();
    // The -D switch turns off dither, which would add random noise when the 16-bit source is
    // reduced to 8 bits.
    ASSERT_EQ(std::system(("sox -D '" + src + "' " + c.options + " '" + path + "'").c_str()), 0) << c.name;
    AudioFileInfo info;
    char err[256] = {};
    AudioFile* f = audio_file_open(path.c_str(), &info, err, sizeof err);
    ASSERT_NE(f, nullptr) << c.name << ": " << err;
    EXPECT_EQ(info.sample_rate, 22050u) << c.name;
    EXPECT_EQ(info.channels, 2u) << c.name;
    EXPECT_EQ(info.format, c.format) << c.name;
    EXPECT_EQ(info.bytes_per_sample, c.bytes) << c.name;
    // Room for 5000 frames against the 4410 in the file, so the reader has to stop at the end of
    // the audio by itself. It returns frames, hence the factor 2 in the resize.
    std::vector<float> got(2 * 5000);
    got.resize(2 * audio_file_read(f, got.data(), 5000));
    EXPECT_EQ(audio_file_status(f, nullptr, 0), 0) << c.name;
    audio_file_close(f);
    auto want = sox_reading(path);
    ASSERT_EQ(got.size(), want.size()) << c.name;
    ASSERT_EQ(got.size(), 2u * 4410) << c.name;
    // One 16-bit step is about 3e-5, far above this tolerance, so a sample off by a single 16-bit
    // code fails.
    for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 2e-7) << c.name << " sample " << i;
  }
}

}  // namespace
}  // namespace zelvor

namespace zelvor {
namespace {

// Reads at most 100000 frames, enough for the 14400 used here; a longer file would come back cut.
// A file that won't open is reported as a failure and gives an empty vector, while info receives
// the format for the caller to check.
std::vector<float> read_whole(const std::string& path, AudioFileInfo* info) {
  char err[256] = {};
  AudioFile* f = audio_file_open(path.c_str(), info, err, sizeof err);
  EXPECT_NE(f, nullptr) << err;
  if (!f) return {};
  std::vector<float> v(size_t(info->channels) * 100000);
  v.resize(info->channels * audio_file_read(f, v.data(), 100000));
  audio_file_close(f);
  return v;
}

// ffmpeg's RF64 and its WAVE_FORMAT_EXTENSIBLE six-channel files hold the same samples as the
// plain 16-bit source.
TEST(FfmpegFiles, Rf64AndExtensible) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
    ADD_FAILURE() << "ffmpeg is needed for this test and is not on PATH (apt-get install ffmpeg)";
    return;
  }
  test::TempDir dir;
  auto p = [&](const char* n) { return (dir / n).string(); };
  auto ff = [&](const std::string& args) {
    return std::system(("ffmpeg -nostdin -v error -y " + args).c_str());
  };
  ASSERT_EQ(ff("-f lavfi -i sine=f=300:d=0.3:r=48000 -ac 6 -c:a pcm_s16le '" + p("src.wav") + "'"), 0);
  ASSERT_EQ(ff("-i '" + p("src.wav") + "' -rf64 always -c:a pcm_s16le '" + p("rf64.wav") + "'"), 0);
  ASSERT_EQ(ff("-i '" + p("src.wav") + "' -c:a pcm_s24le '" + p("s24.wav") + "'"), 0);
  // Confirms that ffmpeg really wrote the variant under test; with a plain header the comparisons
  // below would pass without exercising it.
  ASSERT_EQ(test::read_file(dir / "rf64.wav").substr(0, 4), "RF64");
  // The format tag follows the 12-byte RIFF header and the 8-byte chunk header, so it starts at
  // byte 20. It is 0xFFFE stored low byte first. The cast matters where char is signed.
  ASSERT_EQ(uint8_t(test::read_file(dir / "s24.wav")[20]), 0xFE);  // the extensible tag
  AudioFileInfo a, b, c;
  auto src = read_whole(p("src.wav"), &a);
  auto rf64 = read_whole(p("rf64.wav"), &b);
  auto s24 = read_whole(p("s24.wav"), &c);
  EXPECT_EQ(a.channels, 6u);
  EXPECT_EQ(b.frames, a.frames);
  EXPECT_EQ(c.bytes_per_sample, 3u);
  EXPECT_EQ(src.size(), 6u * 14400);
  EXPECT_EQ(rf64, src);
  // Exact equality holds because widening 16 to 24 bits multiplies both the sample and full scale
  // by 256: 16384 / 32768 and 4194304 / 8388608 are both 0.5.
  EXPECT_EQ(s24, src);
}

}  // namespace
}  // namespace zelvor
