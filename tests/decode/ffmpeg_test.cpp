/*
 * Checks how ffmpeg is found, run and read, from its WAV output and from its error text. The
 * parsing tests feed hand-built float WAV bytes through a pipe into read_wav_stream, and the
 * failure test hands sample messages straight to ffmpeg_failure. The process tests start real
 * ffmpeg or small shell scripts through run_ffmpeg, where the child's output, exit code and error
 * text meet in one DecodeResult. The scripts take the input path from their sixth argument, so
 * they depend on the order in which run_ffmpeg builds its command line.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <thread>

#include "decode/ffmpeg.h"
#include "media_fixtures.h"

namespace zelvor {
namespace {

using test::le16;
using test::le32;

// Feeds bytes through a pipe in small pieces, as a child's output arrives.
DecodeResult parse(const std::string& bytes) {
  int fd[2];
  EXPECT_EQ(pipe(fd), 0);
  std::thread writer([&] {
    // 333 is odd and no multiple of the 4-byte sample, so the pieces cut through headers, samples
    // and frames. The reader has to join them again.
    for (size_t at = 0; at < bytes.size(); at += 333) {
      size_t n = std::min<size_t>(333, bytes.size() - at);
      if (write(fd[1], bytes.data() + at, n) != ssize_t(n)) break;
    }
    // Closing the write end is what gives the reader its end of file. A stream with an unknown
    // data size would otherwise keep it waiting.
    close(fd[1]);
  });
  DecodeResult r = read_wav_stream(fd[0]);
  // The read end closes before the join. If the reader gave up early, a writer blocked on a full
  // pipe would otherwise never return, and the join would wait forever.
  close(fd[0]);
  writer.join();
  return r;
}

// A 16-byte format chunk with tag 3, 32-bit float. The byte rate and block size follow from the
// arguments: one channel at 16000 Hz gives 64000 bytes a second and 4 bytes a frame.
std::string float_fmt(uint32_t channels, uint32_t rate) {
  return "fmt " + le32(16) + le16(3) + le16(channels) + le32(rate) + le32(rate * 4 * channels) + le16(4 * channels) + le16(32);
}
// The 40 bytes are the 16 basic ones, a 2-byte extension size and the 22 bytes it announces: valid
// bits (2), channel mask (4) and subformat (16). The real sample format is in sub, the first two
// bytes of the subformat, because the tag itself says only "extensible".
std::string extensible_fmt(uint32_t channels, uint32_t rate, uint32_t mask, uint32_t sub) {
  // The array begins with zero bytes, so the string below is built with an explicit length of 14.
  // Without it the string would end up empty.
  static const char tail[] = "\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71";
  return "fmt " + le32(40) + le16(0xFFFE) + le16(channels) + le32(rate) + le32(rate * 4 * channels) + le16(4 * channels) +
         le16(32) + le16(22) + le16(32) + le32(mask) + le16(sub) + std::string(tail, 14);
}
// Copies the samples bit for bit in the host's byte order, which matches WAV on a little-endian
// machine.
std::string floats(const std::vector<float>& v) {
  std::string s(v.size() * 4, '\0');
  std::memcpy(s.data(), v.data(), s.size());
  return s;
}

TEST(FfmpegWavStream, Parsing) {
  std::vector<float> frames;
  for (int i = 0; i < 5000; ++i) frames.insert(frames.end(), {0.25f, -0.25f, 0.75f, 0.5f, 0.25f, 0.25f});
  // The stream built from this also carries a chunk to skip, of odd size 3 and so padded to 4
  // bytes, and ends in two stray bytes that are less than one 24-byte frame.
  const std::string six = floats(frames);
  // ffmpeg writes a data size it cannot know into a pipe; the stream runs to its end.
  auto r = parse("RIFF" + le32(0xFFFFFFFF) + "WAVE" + "LIST" + le32(3) + std::string("abc\0", 4) + extensible_fmt(6, 16000, 0x3F, 3) +
                 "data" + le32(0) + six + "xy");
  ASSERT_EQ(r.kind, DecodeResult::Kind::samples) << r.error.key;
  ASSERT_EQ(r.samples.size(), 5000u);  // the trailing partial frame is dropped
  // The 5.1 mask's weights: fronts 1, centre sqrt 2, low frequency 0, backs 1/sqrt 2.
  const double s2 = std::sqrt(2.0), sum = 2 + s2 + 2 / s2;
  // In numbers: (0 + 1.0607 + 0.3536) / 4.8284 = 0.2929. The fourth channel's 0.5 must leave no
  // trace, and dividing by the sum of the weights keeps the mix within the input's range.
  EXPECT_NEAR(r.samples[2500], (0.25 - 0.25 + 0.75 * s2 + (0.25 + 0.25) / s2) / sum, 1e-6);

  // Here the data size is true: 8 bytes for two samples. One channel at 16000 Hz needs neither
  // mixing nor resampling, so the values must come back exactly equal.
  auto mono = parse("RIFF" + le32(0) + "WAVE" + float_fmt(1, 16000) + "data" + le32(8) + floats({0.5f, -0.5f}));
  ASSERT_EQ(mono.kind, DecodeResult::Kind::samples);
  EXPECT_EQ(mono.samples, AudioBuffer({0.5f, -0.5f}));

  // Streams that yield no_audio rather than an error: a wrong or absent RIFF header, data before
  // its format, integer samples whether tagged directly or through the extensible subformat, an
  // oversized format chunk, and an end before the data chunk.
  struct Case {
    const char* name;
    std::string bytes;
  } none[] = {
      {"empty", ""},
      {"not riff", "RIFX" + le32(0) + "WAVE"},
      {"data first", "RIFF" + le32(0) + "WAVE" + "data" + le32(0)},
      {"16-bit", "RIFF" + le32(0) + "WAVE" + "fmt " + le32(16) + le16(1) + le16(1) + le32(8000) + le32(16000) + le16(2) + le16(16) + "data" + le32(0)},
      {"extensible pcm", "RIFF" + le32(0) + "WAVE" + extensible_fmt(2, 8000, 3, 1) + "data" + le32(0)},
      {"huge fmt", "RIFF" + le32(0) + "WAVE" + "fmt " + le32(100) + std::string(100, '\0')},
      {"no data", "RIFF" + le32(0) + "WAVE" + float_fmt(1, 8000)},
  };
  for (const auto& c : none) EXPECT_EQ(parse(c.bytes).kind, DecodeResult::Kind::no_audio) << c.name;

  // No sample follows the data header, so the refusal has to come from the format alone. This one
  // is an error with a reason, not no_audio.
  auto wide = parse("RIFF" + le32(0) + "WAVE" + float_fmt(40, 48000) + "data" + le32(0));
  EXPECT_EQ(wide.error.key, "decode.cant_convert");
  EXPECT_EQ(wide.error.detail, "40 channels at 48000 Hz");
}

// The message decides between no audio, not media and unreadable. Only the unreadable rows carry a
// detail: the message without its line end, trailing spaces and dots, or a fixed sentence when
// ffmpeg said nothing. The "\r\n" row shows that a carriage return does not hide a known message.
TEST(FfmpegFailure, FromStandardError) {
  struct Case {
    const char* text;
    DecodeResult::Kind kind;
    const char* key;
    const char* detail;
  } cases[] = {
      {"Stream map '0:a:0' matches no streams.\nTo ignore this, add a trailing '?' to the map.\n",
       DecodeResult::Kind::no_audio, "", ""},
      {"in.mp3: Invalid data found when processing input\n", DecodeResult::Kind::error, "decode.not_media", ""},
      {"[mp3 @ 0x1] Failed to read frame size\nin.mp3: Invalid argument\r\n", DecodeResult::Kind::error, "decode.not_media", ""},
      {"Error opening input file x.\nError opening input files: Invalid data found when processing input\n",
       DecodeResult::Kind::error, "decode.not_media", ""},
      {"in.mp3: Permission denied\n", DecodeResult::Kind::error, "decode.unreadable", "in.mp3: Permission denied"},
      {"something odd happened...  \n", DecodeResult::Kind::error, "decode.unreadable", "something odd happened"},
      {"", DecodeResult::Kind::error, "decode.unreadable", "ffmpeg could not read it"},
  };
  for (const auto& c : cases) {
    auto r = ffmpeg_failure("in.mp3", c.text);
    EXPECT_EQ(r.kind, c.kind) << c.text;
    EXPECT_EQ(r.error.key, c.key) << c.text;
    EXPECT_EQ(r.error.detail, c.detail) << c.text;
  }
}

TEST(RunFfmpeg, ChildProcessOutcomes) {
  test::TempDir dir;
  test::write_file(dir / "in.mp3", "x");
  // The input exists, so the missing program is the one possible cause. The detail is the system's
  // text for the failed start.
  auto r = run_ffmpeg((dir / "no-such-ffmpeg").string(), (dir / "in.mp3").string());
  EXPECT_EQ(r.error.key, "decode.cant_start_ffmpeg");
  EXPECT_EQ(r.error.detail, "No such file or directory");

  // Exit code 0 with nothing written.
  test::write_file(dir / "quiet", "#!/bin/sh\nexit 0\n");
  std::filesystem::permissions(dir / "quiet", std::filesystem::perms::owner_all);
  // A clean exit without a single byte is an error, unlike a header without samples, which
  // StreamWithoutSamplesIsNoAudio expects to be no_audio.
  r = run_ffmpeg((dir / "quiet").string(), (dir / "in.mp3").string());
  EXPECT_EQ(r.error.key, "decode.unreadable");
  EXPECT_EQ(r.error.detail, "ffmpeg returned no audio");

  // The path reaches the child as one argument, however it is spelled.
  test::write_file(dir / "echo", "#!/bin/sh\nprintf '%s\\n' \"$6\" >&2\nexit 3\n");
  std::filesystem::permissions(dir / "echo", std::filesystem::perms::owner_all);
  // The name holds a space, a semicolon, both kinds of quote and a command substitution. If a
  // shell ever expanded it, a file named "pwned" would appear.
  std::string odd = (dir / "a b;$(touch pwned)'\".mp3").string();
  test::write_file(odd, "x");
  // The script prints its sixth argument as its error text and exits with 3, so the error detail
  // returns the path exactly as the child received it.
  r = run_ffmpeg((dir / "echo").string(), odd);
  EXPECT_EQ(r.error.detail, odd);
  // Both places are checked because the file would land in the child's working directory.
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

// An audio stream without a sample, from ffmpeg itself or a stand-in: no audio, as from the
// other decoders, never an empty transcript.
TEST(RunFfmpeg, StreamWithoutSamplesIsNoAudio) {
  ASSERT_TRUE(test::require_tool("ffmpeg"));
  test::TempDir dir;
  test::write_file(dir / "empty.wav", test::wav16({}, 16000, 1));
  // A mono float header with an empty data chunk. printf makes the zero bytes from escapes, since
  // a shell argument cannot contain them.
  test::write_file(dir / "header-only", "#!/bin/sh\nprintf 'RIFF\\0\\0\\0\\0WAVEfmt \\20\\0\\0\\0\\3\\0\\1\\0"
                                         "\\200\\76\\0\\0\\0\\372\\0\\0\\4\\0\\40\\0data\\0\\0\\0\\0'\nexit 0\n");
  std::filesystem::permissions(dir / "header-only", std::filesystem::perms::owner_all);
  // Dereferencing find_ffmpeg() relies on the require_tool assertion above.
  for (const std::string& program : {*find_ffmpeg(), (dir / "header-only").string()}) {
    auto r = run_ffmpeg(program, (dir / "empty.wav").string());
    EXPECT_EQ(r.kind, DecodeResult::Kind::no_audio) << program << ": " << r.error.key << " " << r.error.detail;
  }
}

// A layout the converter refuses stops the reading and closes the pipe; ffmpeg then fails on
// the broken pipe, and the refusal must still be the reason.
TEST(RunFfmpeg, ReadersRefusalWinsOverTheBrokenPipe) {
  ASSERT_TRUE(test::require_tool("ffmpeg"));
  test::TempDir dir;
  // Far more than a pipe holds, so the writer is still writing when the pipe closes.
  test::write_file(dir / "wide.wav", test::wav16(std::vector<float>(40 * 48000, 0.1f), 48000, 40));
  // The fake passes its input on unconverted, so this file must already be the float WAV that the
  // reader expects. Its 4 MiB of zeros overfill the pipe.
  test::write_file(dir / "wide-float.wav", "RIFF" + le32(0) + "WAVE" + float_fmt(40, 48000) + "data" +
                                               le32(0) + std::string(4 << 20, '\0'));
  test::write_file(dir / "fake", "#!/bin/sh\ncat \"$6\" || { echo 'Error closing file pipe:: Broken pipe' >&2; exit 1; }\n");
  std::filesystem::permissions(dir / "fake", std::filesystem::perms::owner_all);
  struct Case {
    std::string ffmpeg, input;
  } cases[] = {{*find_ffmpeg(), (dir / "wide.wav").string()},
               {(dir / "fake").string(), (dir / "wide-float.wav").string()}};
  // In both runs the child fails too, and the fake leaves its own error text. That text must not
  // replace the reader's key and detail.
  for (const auto& c : cases) {
    auto r = run_ffmpeg(c.ffmpeg, c.input);
    EXPECT_EQ(r.error.key, "decode.cant_convert") << c.ffmpeg << ": " << r.error.detail;
    EXPECT_EQ(r.error.detail, "40 channels at 48000 Hz") << c.ffmpeg;
  }
}

// The search follows PATH in order and goes on past an entry that does not fit: the folder in bin
// is passed over for the executable file in bin2. With bin alone there is nothing to find.
TEST(FindFfmpeg, OnPath) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "bin");
  std::filesystem::create_directory(dir / "bin2");
  std::filesystem::create_directory(dir / "bin" / "ffmpeg");  // a folder is not the program
  test::write_file(dir / "bin2" / "ffmpeg", "#!/bin/sh\n");
  std::filesystem::permissions(dir / "bin2" / "ffmpeg", std::filesystem::perms::owner_all);
  // Copied into a string because the setenv calls below may invalidate the pointer getenv returns.
  std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", ((dir / "bin").string() + ":" + (dir / "bin2").string()).c_str(), 1);
  auto found = find_ffmpeg();
  setenv("PATH", (dir / "bin").string().c_str(), 1);
  auto none = find_ffmpeg();
  // PATH belongs to the whole process and require_tool searches it too, so it is restored before
  // the results are checked.
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(found, (dir / "bin2" / "ffmpeg").string());
  EXPECT_FALSE(none);
}

}  // namespace
}  // namespace zelvor
