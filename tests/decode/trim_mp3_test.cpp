/*
 * Checks the cutting of decoded audio to a TrimRange, and how such a range is derived from an
 * MP3's gapless information. read_mp3_gapless_info supplies the encoder's delay, padding and frame
 * count; two functions turn these into a range, one for the system's decoder and one for ffmpeg,
 * as the two leave different samples at the start. apply_trim_range then does the cutting at 16000
 * samples a second. The three stages are tested separately, the last test with a file from the
 * real lame encoder.
 */
#include <gtest/gtest.h>

#include "decode/mp3.h"
#include "decode/trim.h"
#include "media_fixtures.h"

namespace zelvor {
namespace {

TEST(ApplyTrimRange, CutsAndPads) {
  AudioBuffer in(100);
  // Each sample holds its position counted from 1, so the first kept value tells how many were
  // cut: 11 means ten are gone.
  for (size_t i = 0; i < in.size(); ++i) in[i] = float(i + 1);
  // The ranges list has_length, length, lead silence and start, in that order and in seconds. For
  // example, {true, 50 / 16000, 3 / 16000, 10 / 16000} drops 10 samples, keeps 50 and puts 3 zeros
  // in front, 53 in all. Without has_length everything after the start stays. Negative values
  // count as 0, and a start of 2.5 samples cuts 3.
  struct Case {
    const char* name;
    TrimRange range;
    size_t size, zeros;
    float first;
  } cases[] = {
      {"start", {false, 0, 0, 10.0 / 16000}, 90, 0, 11},
      {"start and length", {true, 5.0 / 16000, 0, 10.0 / 16000}, 5, 0, 11},
      {"half a sample rounds away from zero", {false, 0, 0, 2.5 / 16000}, 97, 0, 4},
      {"negative start", {false, 0, 0, -1.0}, 100, 0, 1},
      {"start beyond the end", {true, 1.0, 1.0, 1.0}, 16000, 16000, 0},
      {"lead silence", {true, 0, 0.5 / 1000, 0}, 8, 8, 0},
      {"negative lead silence", {false, 0, -3, 0}, 100, 0, 1},
      {"zero length keeps nothing", {true, 0, 0, 0}, 0, 0, 0},
      // The kept samples move left or right over themselves.
      {"silence shorter than the cut", {true, 50.0 / 16000, 3.0 / 16000, 10.0 / 16000}, 53, 3, 11},
      {"silence longer than the cut", {false, 0, 20.0 / 16000, 5.0 / 16000}, 115, 20, 6},
  };
  // The output must be the zeros followed by an unbroken run of input values, so a move that
  // overwrote samples before reading them would show up.
  for (const auto& c : cases) {
    AudioBuffer out = apply_trim_range(in, c.range);
    ASSERT_EQ(out.size(), c.size) << c.name;
    for (size_t i = 0; i < c.zeros; ++i) ASSERT_EQ(out[i], 0.0f) << c.name;
    for (size_t i = c.zeros; i < c.size; ++i)
      ASSERT_EQ(out[i], c.first + float(i - c.zeros)) << c.name << " at " << i;
  }
  // Lead silence is capped at 600 seconds.
  EXPECT_EQ(apply_trim_range(in, {false, 0, 900, 0}).size(), 9600000u + 100);
}

// 100 frames of 1152 samples make 115200. Less the delay of 576 and the padding of 1152, 113472
// samples of real sound remain.
Mp3GaplessInfo lame_info() {
  Mp3GaplessInfo i;
  i.has_frame_count = true, i.frame_count = 100;
  i.has_delay = i.has_padding = true, i.encoder_delay = 576, i.padding = 1152;
  i.sample_rate = 44100, i.samples_per_frame = 1152, i.has_info_header = true;
  std::memcpy(i.encoder, "LAME", 4);
  return i;
}

TEST(Mp3Ranges, ForEachDecoder) {
  auto lame = lame_info();
  auto os = mp3_range_for_os_decoder(lame);
  ASSERT_TRUE(os);
  // The system's decoder also plays the frame that holds the Info header, so one frame of 1152
  // samples is cut along with the delay.
  EXPECT_DOUBLE_EQ(os->start, (1152.0 + 576) / 44100);
  ASSERT_TRUE(os->has_length);
  EXPECT_DOUBLE_EQ(os->length, (115200.0 - 576 - 1152) / 44100);
  EXPECT_FALSE(mp3_range_for_ffmpeg(lame));  // ffmpeg applies LAME's own information

  Mp3GaplessInfo plain;  // no Xing/Info header at all
  plain.sample_rate = 32000, plain.samples_per_frame = 1152;
  EXPECT_FALSE(mp3_range_for_os_decoder(plain));
  // Without any header ffmpeg's output still starts with the decoder's own delay of 529 samples,
  // and the length stays unknown.
  auto ff = mp3_range_for_ffmpeg(plain);
  ASSERT_TRUE(ff);
  EXPECT_DOUBLE_EQ(ff->start, 529.0 / 32000);
  EXPECT_FALSE(ff->has_length);

  Mp3GaplessInfo info_only = plain;  // Info header, no LAME extension
  info_only.has_info_header = true;
  // The Info header's frame is cut even when no delay is known. Without a frame count and padding
  // there is no length.
  auto one_frame = mp3_range_for_os_decoder(info_only);
  ASSERT_TRUE(one_frame);
  EXPECT_DOUBLE_EQ(one_frame->start, 1152.0 / 32000);
  EXPECT_FALSE(one_frame->has_length);

  auto other = lame;  // an encoder ffmpeg does not know: delay and the decoder's 529 dropped
  std::memcpy(other.encoder, "Xtra", 4);
  auto o = mp3_range_for_ffmpeg(other);
  ASSERT_TRUE(o);
  // The start is 1105 samples. Unlike the range for the system's decoder, it includes no frame for
  // the Info header.
  EXPECT_DOUBLE_EQ(o->start, (576.0 + 529) / 44100);
  EXPECT_DOUBLE_EQ(o->length, (115200.0 - 576 - 1152) / 44100);

  // This differs from plain in the encoder name alone, and that is enough to suppress the
  // 529-sample cut.
  auto lavf = plain;
  std::memcpy(lavf.encoder, "Lavf", 4);
  EXPECT_FALSE(mp3_range_for_ffmpeg(lavf));
  EXPECT_FALSE(mp3_range_for_ffmpeg(std::nullopt));
  EXPECT_FALSE(mp3_range_for_os_decoder(std::nullopt));
}

// The size is spread over four bytes of seven bits each and leaves out the 10-byte header: 300
// becomes 0, 0, 2, 44, as 2 * 128 + 44. size_byte_or can set the top bit of the first size byte,
// which the format keeps clear.
std::string id3_tag(uint32_t size, unsigned char size_byte_or = 0) {
  // The explicit length keeps the two zero bytes, at which a plain C string would end.
  std::string t("ID3\x03\x00\x00", 6);
  t += char(((size >> 21) & 0x7F) | size_byte_or);
  t += char((size >> 14) & 0x7F);
  t += char((size >> 7) & 0x7F);
  t += char(size & 0x7F);
  return t + std::string(size, '\0');
}

TEST(Mp3GaplessInfoTest, ReadsLameHeadersBehindTags) {
  if (!test::require_tool("lame")) return;
  test::TempDir dir;
  test::write_file(dir / "tone.wav", test::wav16(test::test_signal(44100, 44100), 44100, 1));
  ASSERT_TRUE(test::run("lame --quiet -b 128 " + test::quoted(dir / "tone.wav") + " " + test::quoted(dir / "tone.mp3")));
  std::string mp3 = test::read_file(dir / "tone.mp3");

  auto info = read_mp3_gapless_info((dir / "tone.mp3").string());
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->has_info_header);
  EXPECT_TRUE(info->has_delay);
  EXPECT_EQ(info->encoder_delay, 576u);
  EXPECT_EQ(std::string(info->encoder, 4), "LAME");
  EXPECT_EQ(info->sample_rate, 44100u);
  EXPECT_EQ(info->samples_per_frame, 1152u);
  ASSERT_TRUE(info->has_frame_count);
  // The frames cover the encoder's delay, the samples and the padding exactly.
  EXPECT_EQ(uint64_t(info->frame_count) * 1152, 576u + 44100 + info->padding);

  // Two tags in a row put 310 + 30 = 340 bytes before the first frame. A reader that skipped just
  // one would land on the second tag.
  test::write_file(dir / "tagged.mp3", id3_tag(300) + id3_tag(20) + mp3);
  auto tagged = read_mp3_gapless_info((dir / "tagged.mp3").string());
  ASSERT_TRUE(tagged);
  EXPECT_EQ(tagged->encoder_delay, 576u);

  // A complete MP3 follows the malformed size, yet the result is empty: the reader does not search
  // for frames behind a tag it cannot measure.
  test::write_file(dir / "badtag.mp3", id3_tag(300, 0x80) + mp3);
  EXPECT_FALSE(read_mp3_gapless_info((dir / "badtag.mp3").string()));
  // The tag announces 300 bytes but the file ends after 200, so skipping it leads past the end.
  test::write_file(dir / "longtag.mp3", id3_tag(300).substr(0, 200));
  EXPECT_FALSE(read_mp3_gapless_info((dir / "longtag.mp3").string()));
  test::write_file(dir / "tone.mp3.wav", test::read_file(dir / "tone.wav"));
  EXPECT_FALSE(read_mp3_gapless_info((dir / "tone.mp3.wav").string()));
  EXPECT_FALSE(read_mp3_gapless_info((dir / "missing.mp3").string()));
}

}  // namespace
}  // namespace zelvor
