#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "decode/decoder_choice.h"
#include "decode/ffmpeg.h"
#include "decode/mp3.h"
#include "media_fixtures.h"
#include "zelvor/audio.h"

namespace zelvor {
namespace {

using test::quoted;
using test::TempDir;

DecoderSetup os_only() { return {DecoderChoice::os, true, std::nullopt}; }
DecoderSetup ffmpeg_only() { return {DecoderChoice::ffmpeg, true, find_ffmpeg()}; }
DecoderSetup automatic(bool os, std::optional<std::string> ffmpeg) { return {DecoderChoice::automatic, os, std::move(ffmpeg)}; }

// The original signal as our own converter brings it to 16 kHz: what a decoder should match.
AudioBuffer expected_16k(const std::vector<float>& original, uint32_t rate) {
  AudioConverter* c = audio_converter_new(16000);
  audio_converter_configure(c, rate, 1, 0);
  audio_converter_feed(c, original.data(), original.size());
  float* p = nullptr;
  size_t n = 0;
  audio_converter_take(c, &p, &n);
  AudioBuffer v(p, p + n);
  std::free(p);
  audio_converter_free(c);
  return v;
}

class RealFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::require_tool("ffmpeg") && test::require_tool("lame"));
    original_ = test::test_signal(44100, 44100);
    want_ = expected_16k(original_, 44100);
    test::write_file(dir_ / "tone.wav", test::wav16(original_, 44100, 1));
  }
  std::string path(const char* name) { return (dir_ / name).string(); }
  void ffmpeg(const std::string& args, const char* out) {
    ASSERT_TRUE(test::run("ffmpeg -nostdin -y " + args + " " + quoted(dir_ / out)));
  }
  void expect_aligned(const DecodeResult& r, const char* what) {
    ASSERT_EQ(r.kind, DecodeResult::Kind::samples) << what << ": " << r.error.key << " " << r.error.detail;
    EXPECT_EQ(r.samples.size(), 16000u) << what;
    EXPECT_LE(std::abs(test::best_lag(want_, r.samples)), 1) << what;
  }
  TempDir dir_;
  std::vector<float> original_;
  AudioBuffer want_;
};

TEST_F(RealFiles, LameMp3IsSampleExactThroughBothDecoders) {
  ASSERT_TRUE(test::run("lame --quiet -b 160 " + quoted(dir_ / "tone.wav") + " " + quoted(dir_ / "tone.mp3")));
  expect_aligned(decode_file_with(path("tone.mp3"), ffmpeg_only()), "ffmpeg");
  expect_aligned(decode_file_with(path("tone.mp3"), os_only()), "os");
  // Behind an ID3v2 tag, and with the Xing/Info frame left out: still aligned in both.
  std::string mp3 = test::read_file(dir_ / "tone.mp3");
  test::write_file(dir_ / "tagged.mp3", std::string("ID3\x03\x00\x00\x00\x00\x02\x00", 10) + std::string(256, '\0') + mp3);
  expect_aligned(decode_file_with(path("tagged.mp3"), ffmpeg_only()), "tagged, ffmpeg");
  expect_aligned(decode_file_with(path("tagged.mp3"), os_only()), "tagged, os");
  // Cut short, or damaged in the middle: what decodes is kept.
  test::write_file(dir_ / "cut.mp3", mp3.substr(0, mp3.size() * 6 / 10));
  std::string damaged = mp3;
  for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 600; ++i) damaged[i] = char(i * 7);
  test::write_file(dir_ / "damaged.mp3", damaged);
  for (const char* name : {"cut.mp3", "damaged.mp3"}) {
    for (auto setup : {os_only(), ffmpeg_only()}) {
      auto r = decode_file_with(path(name), setup);
      ASSERT_EQ(r.kind, DecodeResult::Kind::samples) << name << ": " << r.error.key << " " << r.error.detail;
      EXPECT_GT(r.samples.size(), 8000u) << name;
    }
  }
  ASSERT_TRUE(test::run("lame --quiet -t -b 160 " + quoted(dir_ / "tone.wav") + " " + quoted(dir_ / "bare.mp3")));
  for (auto setup : {os_only(), ffmpeg_only()}) {
    auto bare = decode_file_with(path("bare.mp3"), setup);
    ASSERT_EQ(bare.kind, DecodeResult::Kind::samples);
    // Without LAME's numbers neither side knows the encoder's delay: the signal comes late by
    // exactly that delay (576 samples at 44.1 kHz), no more.
    EXPECT_NEAR(test::best_lag(want_, bare.samples, 260), 576.0 * 16000 / 44100, 1.0);
  }
}

// With CRC protection (lame -p) the Info tag stays where it is without: the gapless numbers
// are found, mono or stereo, MPEG-1 or MPEG-2, and both decoders stay sample-exact.
TEST_F(RealFiles, CrcProtectedMp3IsSampleExact) {
  std::vector<float> stereo;
  for (float s : original_) stereo.insert(stereo.end(), {s, s});
  test::write_file(dir_ / "stereo.wav", test::wav16(stereo, 44100, 2));
  struct Case {
    const char* name;
    std::string source, options;
  } cases[] = {{"mono.mp3", "tone.wav", "-b 160"},
               {"stereo.mp3", "stereo.wav", "-b 160"},
               {"mpeg2.mp3", "stereo.wav", "--resample 22.05 -b 64"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(test::run("lame --quiet -p " + c.options + " " + quoted(dir_ / c.source) + " " + quoted(dir_ / c.name)));
    auto info = read_mp3_gapless_info(path(c.name));
    ASSERT_TRUE(info) << c.name;
    EXPECT_TRUE(info->has_info_header && info->has_delay) << c.name;
    expect_aligned(decode_file_with(path(c.name), os_only()), (std::string(c.name) + ", os").c_str());
    expect_aligned(decode_file_with(path(c.name), ffmpeg_only()), (std::string(c.name) + ", ffmpeg").c_str());
  }
}

// Relative names with a colon are files, never protocol addresses: "file:a.mp3" (the signal)
// must not read a.mp3 (silence), and "a:b.mp3" must open.
TEST_F(RealFiles, NamesWithAColonAreFiles) {
  ASSERT_TRUE(test::run("lame --quiet -b 160 " + quoted(dir_ / "tone.wav") + " " + quoted(dir_ / "file:a.mp3")));
  std::filesystem::copy_file(dir_ / "file:a.mp3", dir_ / "a:b.mp3");
  test::write_file(dir_ / "silence.wav", test::wav16(std::vector<float>(44100, 0.0f), 44100, 1));
  ASSERT_TRUE(test::run("lame --quiet -b 160 " + quoted(dir_ / "silence.wav") + " " + quoted(dir_ / "a.mp3")));
  struct InFolder {
    std::filesystem::path old = std::filesystem::current_path();
    explicit InFolder(const std::filesystem::path& p) { std::filesystem::current_path(p); }
    ~InFolder() { std::filesystem::current_path(old); }
  } in_folder(dir_.path());
  for (std::string name : {"file:a.mp3", "a:b.mp3"}) {
    expect_aligned(decode_file_with(name, os_only()), (name + ", os").c_str());
    expect_aligned(decode_file_with(name, ffmpeg_only()), (name + ", ffmpeg").c_str());
  }
}

TEST_F(RealFiles, AacInM4aIsSampleExactThroughTheOsDecoder) {
  ffmpeg("-i " + quoted(dir_ / "tone.wav") + " -c:a aac -b:a 160k", "tone.m4a");
  expect_aligned(decode_file_with(path("tone.m4a"), os_only()), "os");
  // ffmpeg applies the edit list's start itself; its end is the edit's.
  auto ff = decode_file_with(path("tone.m4a"), ffmpeg_only());
  ASSERT_EQ(ff.kind, DecodeResult::Kind::samples);
  EXPECT_EQ(test::best_lag(want_, ff.samples), 0);
  EXPECT_EQ(ff.samples.size(), 16000u);
  // The edit-list correction goes by extension: clip.MOV gets it, a bare ".mp4" does not.
  std::filesystem::copy_file(dir_ / "tone.m4a", dir_ / "clip.MOV");
  std::filesystem::copy_file(dir_ / "tone.m4a", dir_ / ".mp4");
  expect_aligned(decode_file_with(path("clip.MOV"), os_only()), "clip.MOV");
  auto bare = decode_file_with(path(".mp4"), os_only());
  ASSERT_EQ(bare.kind, DecodeResult::Kind::samples);
  EXPECT_GT(bare.samples.size(), 16000u);
}

// A sound track that starts half a second into the movie (an empty edit first) keeps its
// place through ffmpeg, which drops the empty edit's time, as through the system decoder.
TEST_F(RealFiles, AacAfterAnEmptyEditKeepsItsPlaceThroughFfmpeg) {
  ffmpeg("-itsoffset 0.5 -i " + quoted(dir_ / "tone.wav") + " -c:a aac -b:a 160k", "late.m4a");
  auto os = decode_file_with(path("late.m4a"), os_only());
  auto ff = decode_file_with(path("late.m4a"), ffmpeg_only());
  ASSERT_EQ(os.kind, DecodeResult::Kind::samples);
  ASSERT_EQ(ff.kind, DecodeResult::Kind::samples);
  // Half a second is 8000 samples, give or take the encoder's priming (1024 samples at
  // 44.1 kHz), by which the muxer shortens the empty edit.
  EXPECT_NEAR(test::best_lag(want_, os.samples, 8400), 8000, 400);
  EXPECT_NEAR(test::best_lag(want_, ff.samples, 8400), 8000, 400);
  EXPECT_EQ(ff.samples.size(), os.samples.size());
}

// A few damaged bytes in the audio cost the frames they fall in, whatever error code the
// decoder gives for them: the rest of the file still decodes, as it does through ffmpeg.
TEST_F(RealFiles, DamagedAacLosesOnlyItsDamagedFrames) {
  ffmpeg("-i " + quoted(dir_ / "tone.wav") + " -c:a aac", "tone.m4a");
  const std::string m4a = test::read_file(dir_ / "tone.m4a");
  const size_t first = m4a.find("mdat") + 8, end = m4a.find("moov") - 4;
  ASSERT_LT(first, end);
  for (size_t seed = 0; seed < 20; ++seed) {
    std::string damaged = m4a;
    for (size_t j = 0; j < 5; ++j) {
      size_t at = first + (seed * 7919 + j * 104729) % (end - first);
      damaged[at] = char(at * 7);
    }
    test::write_file(dir_ / "damaged.m4a", damaged);
    for (auto [setup, what] : {std::pair{os_only(), "os"}, std::pair{ffmpeg_only(), "ffmpeg"}}) {
      auto r = decode_file_with(path("damaged.m4a"), setup);
      ASSERT_EQ(r.kind, DecodeResult::Kind::samples) << what << ", seed " << seed << ": " << r.error.detail;
      EXPECT_GT(r.samples.size(), 12000u) << what << ", seed " << seed;
    }
  }
}

TEST_F(RealFiles, OpusAndFlacThroughTheOsDecoder) {
  ffmpeg("-i " + quoted(dir_ / "tone.wav") + " -c:a libopus", "tone.opus");
  expect_aligned(decode_file_with(path("tone.opus"), os_only()), "opus");
  ffmpeg("-i " + quoted(dir_ / "tone.wav"), "tone.flac");
  expect_aligned(decode_file_with(path("tone.flac"), os_only()), "flac");
  // STREAMINFO saying 22,050 samples cuts the decoded second to half.
  std::string flac = test::read_file(dir_ / "tone.flac");
  ASSERT_EQ(flac.substr(0, 4), "fLaC");
  flac[21] = char(flac[21] & 0xF0), flac[22] = 0, flac[23] = 0, flac[24] = char(22050 >> 8), flac[25] = char(22050 & 0xFF);
  test::write_file(dir_ / "short.flac", flac);
  auto cut = decode_file_with(path("short.flac"), os_only());
  ASSERT_EQ(cut.kind, DecodeResult::Kind::samples);
  EXPECT_EQ(cut.samples.size(), 8000u);
}

// Each sample format the codecs hand over (packed and planar, 8 to 64 bits) becomes the
// floats the engine's reader makes of the same samples in a WAV file, bit for bit.
TEST_F(RealFiles, EverySampleFormatGivesTheReadersSamples) {
  struct Case {
    const char* wav;  // the WAV file's coding, which the reader takes
    const char* mka;  // the coding the system decoder gets, from the same samples
  } cases[] = {{"pcm_u8", "copy"},     {"pcm_s16le", "copy"}, {"pcm_s32le", "copy"}, {"pcm_f32le", "copy"},
               {"pcm_f64le", "copy"},  {"pcm_s16le", "alac"}, {"pcm_s16le", "flac"}};
  const std::string stereo = " -af 'pan=stereo|c0=c0|c1=-0.5*c0'";
  for (const auto& c : cases) {
    const std::string wav = std::string(c.wav) + "-" + c.mka + ".wav", mka = std::string(c.wav) + "-" + c.mka + ".mka";
    ffmpeg("-i " + quoted(dir_ / "tone.wav") + stereo + " -c:a " + c.wav, wav.c_str());
    ffmpeg("-i " + quoted(dir_ / wav) + " -c:a " + c.mka, mka.c_str());
    const DecodeResult want = decode_file_with(path(wav.c_str()), automatic(false, std::nullopt));
    const DecodeResult got = decode_file_with(path(mka.c_str()), os_only());
    ASSERT_EQ(want.kind, DecodeResult::Kind::samples) << wav;
    ASSERT_EQ(got.kind, DecodeResult::Kind::samples) << mka << ": " << got.error.detail;
    ASSERT_EQ(want.samples.size(), 16000u) << wav;
    EXPECT_EQ(got.samples, want.samples) << mka;
  }
}

// A chained Ogg file changes rate and layout between its links: each second keeps its own
// rate, so the whole is two seconds long and the tone goes on across the change.
TEST_F(RealFiles, ChainedOggChangingRateKeepsEachLinksLength) {
  ffmpeg("-f lavfi -i sine=f=440:r=48000:d=1 -c:a libvorbis", "first.ogg");
  ffmpeg("-f lavfi -i sine=f=440:r=16000:d=1 -ac 2 -c:a libvorbis", "second.ogg");
  test::write_file(dir_ / "chained.ogg", test::read_file(dir_ / "first.ogg") + test::read_file(dir_ / "second.ogg"));
  const DecodeResult r = decode_file_with(path("chained.ogg"), os_only());
  ASSERT_EQ(r.kind, DecodeResult::Kind::samples) << r.error.detail;
  EXPECT_NEAR(double(r.samples.size()), 32000.0, 800.0);
  for (size_t from : {size_t(4000), size_t(20000)}) {
    double energy = 0;
    for (size_t i = from; i < from + 8000 && i < r.samples.size(); ++i) energy += double(r.samples[i]) * r.samples[i];
    EXPECT_GT(energy / 8000, 0.002) << "from sample " << from;
  }
}

// Two audio streams, the signal first and silence second: MP4-family files use the track with
// the greater id, other containers the smaller.
TEST_F(RealFiles, StreamChoiceByStreamId) {
  const std::string inputs = "-i " + quoted(dir_ / "tone.wav") + " -f lavfi -i anullsrc=r=44100:cl=mono -t 1 -map 0:a -map 1:a";
  ffmpeg(inputs + " -c:a aac", "two.mp4");
  ffmpeg(inputs + " -c:a flac", "two.mka");
  auto mp4 = decode_file_with(path("two.mp4"), os_only());
  ASSERT_EQ(mp4.kind, DecodeResult::Kind::samples);
  EXPECT_EQ(*std::max_element(mp4.samples.begin(), mp4.samples.end()), 0.0f);
  expect_aligned(decode_file_with(path("two.mka"), os_only()), "mka");
}

TEST_F(RealFiles, OutcomesWithoutAudio) {
  ffmpeg("-f lavfi -i testsrc=d=1:s=64x64 -c:v mpeg4", "silent.mp4");
  for (auto setup : {os_only(), ffmpeg_only(), automatic(true, find_ffmpeg())})
    EXPECT_EQ(decode_file_with(path("silent.mp4"), setup).kind, DecodeResult::Kind::no_audio);

  test::write_file(dir_ / "text.mp3", "this is not audio at all\n");
  auto r = decode_file_with(path("text.mp3"), ffmpeg_only());
  EXPECT_EQ(r.error.key, "decode.not_media") << r.error.detail;
  r = decode_file_with(path("text.mp3"), automatic(true, std::nullopt));
  EXPECT_EQ(r.error.key, "decode.unreadable_try_ffmpeg");
  EXPECT_FALSE(r.error.detail.empty());
  r = decode_file_with(path("text.mp3"), os_only());
  EXPECT_EQ(r.error.key, "decode.unreadable");
  r = decode_file_with(path("text.mp3"), automatic(false, std::nullopt));
  EXPECT_EQ(r.error.key, "decode.needs_media_foundation");
  r = decode_file_with(path("text.mp3"), {DecoderChoice::ffmpeg, true, std::nullopt});
  EXPECT_EQ(r.error.key, "decode.needs_ffmpeg");

  // From the environment: automatic choice falls back to ffmpeg; "OS" in capitals does not.
  unsetenv("ZELVOR_DECODER");
  EXPECT_EQ(decode_file(path("text.mp3")).error.key, "decode.not_media");
  setenv("ZELVOR_DECODER", "OS", 1);
  r = decode_file(path("text.mp3"));
  unsetenv("ZELVOR_DECODER");
  EXPECT_EQ(r.error.key, "decode.unreadable");
}

TEST(DecodeFile, EngineReaderOutcomes) {
  TempDir dir;
  auto p = [&](const char* n) { return (dir / n).string(); };
  EXPECT_EQ(decode_file_with(dir.path().string(), automatic(true, std::nullopt)).error.key, "decode.not_found");
  EXPECT_EQ(decode_file_with(p("missing.wav"), automatic(true, std::nullopt)).error.key, "decode.not_found");

  test::write_file(dir / "empty.wav", test::wav16({}, 16000, 1));
  EXPECT_EQ(decode_file_with(p("empty.wav"), automatic(true, std::nullopt)).kind, DecodeResult::Kind::no_audio);

  // Cut in the middle of its samples: what is there is the result.
  std::string full = test::wav16(std::vector<float>(16000, 0.25f), 16000, 1);
  test::write_file(dir / "cut.wav", full.substr(0, 44 + 2 * 6000 + 1));
  auto cut = decode_file_with(p("cut.wav"), automatic(true, std::nullopt));
  ASSERT_EQ(cut.kind, DecodeResult::Kind::samples);
  EXPECT_EQ(cut.samples.size(), 6000u);

  // 40 channels: the converter cannot mix them; only the system decoder is not tried when absent.
  test::write_file(dir / "wide.wav", test::wav16(std::vector<float>(40 * 10), 48000, 40));
  auto wide = decode_file_with(p("wide.wav"), automatic(false, std::nullopt));
  EXPECT_EQ(wide.error.key, "decode.cant_convert");
  EXPECT_EQ(wide.error.detail, "40 channels at 48000 Hz");

  // Six channels without a system decoder: the reader's 5.1 weights (low frequency dropped).
  std::vector<float> six;
  for (int i = 0; i < 100; ++i) six.insert(six.end(), {0, 0, 0, 0.5f, 0, 0});
  test::write_file(dir / "six.wav", test::wav16(six, 16000, 6));
  auto lfe = decode_file_with(p("six.wav"), automatic(false, std::nullopt));
  ASSERT_EQ(lfe.kind, DecodeResult::Kind::samples);
  EXPECT_EQ(lfe.samples, AudioBuffer(100, 0.0f));
}

// Headers that promise billions of frames over a few real ones: the samples that are there
// come out, and no room is set aside for the rest.
TEST(DecodeFile, HeaderPromisingMoreThanTheFileHolds) {
  auto be32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  auto le64 = [](uint64_t v) { return test::le32(uint32_t(v)) + test::le32(uint32_t(v >> 32)); };
  const std::string samples(200, '\0');
  std::string wav = test::wav16(std::vector<float>(100), 16000, 1);
  wav.replace(40, 4, test::le32(0xFFFFFFFEu));
  const std::string fmt = test::le16(1) + test::le16(1) + test::le32(16000) + test::le32(32000) +
                          test::le16(2) + test::le16(16);
  const std::string rf64 = "RF64" + test::le32(0xFFFFFFFFu) + "WAVE" + "ds64" + test::le32(24) +
                           le64(0) + le64(1ull << 36) + le64(0) + "fmt " + test::le32(16) + fmt +
                           "data" + test::le32(0xFFFFFFFFu) + samples;
  // One channel, 2^32 - 1 frames of 16 bits at 16 kHz.
  const std::string comm = std::string("\x00\x01", 2) + be32(0xFFFFFFFFu) +
                           std::string("\x00\x10\x40\x0C\xFA", 5) + std::string(7, '\0');
  const std::string aiff_body = "AIFF" + std::string("COMM") + be32(18) + comm + "SSND" +
                                be32(0xFFFFFFF0u) + std::string(8, '\0') + samples;
  const std::string aiff = "FORM" + be32(uint32_t(aiff_body.size())) + aiff_body;
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {{"wav.wav", wav}, {"rf64.wav", rf64}, {"aiff.aiff", aiff}};
  TempDir dir;
  for (const auto& c : cases) {
    test::write_file(dir / c.name, c.bytes);
    auto r = decode_file_with((dir / c.name).string(), automatic(false, std::nullopt));
    ASSERT_EQ(r.kind, DecodeResult::Kind::samples)
        << c.name << ": " << r.error.key << " " << r.error.detail;
    EXPECT_EQ(r.samples.size(), 100u) << c.name;
    EXPECT_LT(r.samples.capacity(), 100000u) << c.name;
  }
}

TEST(DecodeFile, DecoderVariable) {
  struct Case {
    const char* value;
    DecoderChoice want;
  } cases[] = {{"os", DecoderChoice::os},         {"OS", DecoderChoice::os},
               {"FFmpeg", DecoderChoice::ffmpeg}, {"FFMPEG", DecoderChoice::ffmpeg},
               {" os", DecoderChoice::automatic}, {"", DecoderChoice::automatic},
               {"osx", DecoderChoice::automatic}, {nullptr, DecoderChoice::automatic},
               {"\xff", DecoderChoice::automatic}};
  for (const auto& c : cases) EXPECT_EQ(decoder_choice(c.value), c.want) << (c.value ? c.value : "(unset)");
  setenv("ZELVOR_DECODER", "OS", 1);
  EXPECT_EQ(decoder_setup_from_environment().choice, DecoderChoice::os);
  unsetenv("ZELVOR_DECODER");
}

}  // namespace
}  // namespace zelvor
