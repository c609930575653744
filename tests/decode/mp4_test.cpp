/*
 * Checks which part of an MP4 file's sound is to be kept, as read from edit lists and iTunSMPB
 * tags. The helpers build boxes as strings from the inside out, and movie() joins them into a
 * small file without any audio data. Each table row is written to a temporary folder and read back
 * with read_mp4_trim_range, which returns seconds or nothing. A last test reads a file that ffmpeg
 * encoded.
 */
#include <gtest/gtest.h>

#include "decode/mp4.h"
#include "media_fixtures.h"

namespace zelvor {
namespace {

// MP4 stores its numbers with the high byte first, unlike the le32 of the WAV fixtures.
std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
// The size counts its own 8-byte header: a 4-byte payload gives a size of 12.
std::string box(const std::string& type, const std::string& payload) {
  return be32(uint32_t(8 + payload.size())) + type + payload;
}
// Version 0 header with a timescale at offset 12.
std::string timescale_box(const std::string& type, uint32_t scale) {
  // mvhd and mdhd both keep the timescale at this offset in version 0, so one helper serves both.
  return box(type, std::string(12, '\0') + be32(scale) + std::string(8, '\0'));
}
std::string hdlr(const std::string& handler) { return box("hdlr", std::string(8, '\0') + handler + std::string(12, '\0')); }
// Durations count in the movie's timescale, but start times count in the track's own. With scales
// 1000 and 44100, {1000, 2112} lasts 1 second and starts at 2112 / 44100. A time of -1 marks an
// empty edit, silence before the sound, and the cast keeps its bits. The leading zeros mean
// version 0, whose entries have 32-bit fields.
std::string elst(const std::vector<std::pair<uint32_t, int32_t>>& edits) {
  std::string p = std::string(4, '\0') + be32(uint32_t(edits.size()));
  for (auto [duration, time] : edits) p += be32(duration) + be32(uint32_t(time)) + be32(0x10000);  // rate 1.0
  return box("edts", box("elst", p));
}
// A media_scale of 0 leaves the mdhd box out altogether. The extra boxes go beside mdia, where an
// edit list or a tag belongs.
std::string trak(const std::string& handler, uint32_t media_scale, const std::string& extra = "") {
  std::string mdia = hdlr(handler) + (media_scale ? timescale_box("mdhd", media_scale) : "");
  return box("trak", box("mdia", mdia) + extra);
}
// The value's text sits in a free-form "----" item, named by its mean and name boxes. The meta box
// has four bytes of version and flags before its children, which a reader must step over.
std::string smpb(const std::string& text) {
  std::string entry = box("mean", std::string(4, '\0') + "com.apple.iTunes") + box("name", std::string(4, '\0') + "iTunSMPB") +
                      box("data", std::string(8, '\0') + text);
  return box("udta", box("meta", std::string(4, '\0') + box("ilst", box("----", entry))));
}
std::string movie(const std::string& children, uint32_t movie_scale = 1000) {
  return box("ftyp", "M4A mp42") + box("moov", timescale_box("mvhd", movie_scale) + children);
}

// The tag's fields are hexadecimal: 840 is 2112 samples to skip and AC4400 is 11289600 samples to
// keep, 256 seconds at 44100 Hz. In the size-0 row the "free" box runs to the end of the file and
// so swallows moov. The truncated row stops at byte 60, four bytes into the trak header. A first
// sound track without mdhd ends the search, even though a good one follows.
TEST(Mp4TrimRange, EditListsAndTags) {
  struct Case {
    const char* name;
    std::string file;
    bool found;
    double start, length, lead;
  } cases[] = {
      {"one media edit", movie(trak("soun", 44100, elst({{1000, 2112}}))), true, 2112.0 / 44100, 1.0, 0},
      {"empty edit first", movie(trak("soun", 44100, elst({{1000, -1}, {2000, 0}}))), true, 0, 2.0, 1.0},
      {"two media edits", movie(trak("soun", 44100, elst({{1000, 0}, {1000, 5000}}))), false, 0, 0, 0},
      {"700 s of silence", movie(trak("soun", 44100, elst({{700000, -1}, {1000, 0}}))), false, 0, 0, 0},
      {"no media edit", movie(trak("soun", 44100, elst({{1000, -1}}))), false, 0, 0, 0},
      {"iTunSMPB", movie(trak("soun", 44100, smpb(" 00000000 00000840 000001CA 0000000000AC4400 0 0"))), true,
       2112.0 / 44100, 11289600.0 / 44100, 0},
      {"iTunSMPB in moov", movie(trak("soun", 44100) + smpb("0 +840 1ca AC4400")), true, 2112.0 / 44100,
       11289600.0 / 44100, 0},
      {"iTunSMPB with a bad field", movie(trak("soun", 44100, smpb("0 84g 1CA AC4400"))), false, 0, 0, 0},
      {"iTunSMPB too few fields", movie(trak("soun", 44100, smpb("0 840 1CA"))), false, 0, 0, 0},
      {"video first, sound second", movie(trak("vide", 90000, elst({{5000, 7}})) + trak("soun", 48000, elst({{1000, 480}}))),
       true, 0.01, 1.0, 0},
      {"first sound track without mdhd", movie(trak("soun", 0, elst({{1000, 1}})) + trak("soun", 48000, elst({{1000, 480}}))),
       false, 0, 0, 0},
      {"size-0 box hides moov", box("ftyp", "M4A ") + be32(0) + "free" + movie(trak("soun", 44100, elst({{1000, 2112}}))),
       false, 0, 0, 0},
      {"zero movie timescale", movie(trak("soun", 44100, elst({{1000, 2112}})), 0), false, 0, 0, 0},
      {"truncated box", movie(trak("soun", 44100, elst({{1000, 2112}}))).substr(0, 60), false, 0, 0, 0},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    test::write_file(dir / "f.m4a", c.file);
    auto r = read_mp4_trim_range((dir / "f.m4a").string());
    // An assertion, because the lines below dereference r. Rows that expect nothing have no values
    // to compare.
    ASSERT_EQ(bool(r), c.found) << c.name;
    if (!r) continue;
    EXPECT_DOUBLE_EQ(r->start, c.start) << c.name;
    EXPECT_DOUBLE_EQ(r->length, c.length) << c.name;
    EXPECT_DOUBLE_EQ(r->lead_silence, c.lead) << c.name;
    EXPECT_EQ(r->has_length, c.length > 0) << c.name;
  }
}

TEST(Mp4TrimRange, FfmpegsAacEditList) {
  // require_tool has already recorded a failure when it returns false, so this return does not let
  // the test pass.
  if (!test::require_tool("ffmpeg")) return;
  test::TempDir dir;
  test::write_file(dir / "t.wav", test::wav16(test::test_signal(44100, 44100), 44100, 1));
  ASSERT_TRUE(test::run("ffmpeg -nostdin -y -i " + test::quoted(dir / "t.wav") + " -c:a aac " + test::quoted(dir / "t.m4a")));
  auto r = read_mp4_trim_range((dir / "t.m4a").string());
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(r->start, 1024.0 / 44100);  // the encoder's priming
  // The edit's duration is a whole number of movie timescale units, so it is compared to within a
  // millisecond, not exactly.
  EXPECT_NEAR(r->length, 1.0, 1e-3);
}

}  // namespace
}  // namespace zelvor
