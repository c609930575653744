/*
 * Builds small WAV and AIFF files byte by byte, opens them through the audio file API and checks
 * the error text, the header info, the decoded samples and the final status. The helpers at the
 * top nest: number writers make chunk bodies, chunk, comm and ssnd wrap those, and wav or aiff
 * adds the outer header. open_bytes then writes the result to disk and opens it, and read_all
 * drains it. The last test sends the same kind of bytes through a pipe on standard input.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "zelvor/audio.h"

namespace zelvor {
namespace {

using test::TempDir;
using test::write_file;

// The four writers keep only the low bits that fit and spell out the byte order, so the files come
// out the same on any host: le16(0xFFFE) gives FE FF, be16 gives FF FE. WAV fields use the
// little-endian pair, AIFF fields the big-endian one.
std::string le16(uint32_t v) { return {char(v), char(v >> 8)}; }
std::string le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string be16(uint32_t v) { return {char(v >> 8), char(v)}; }
std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
// Writes the size as given, without checking it against body, so a test can make a header that
// promises more than the file holds.
std::string chunk(const std::string& id, const std::string& body, uint32_t size) {
  return id + le32(size) + body;
}
// RIFF chunks start on even offsets, so an odd body gets a zero byte that the size doesn't count:
// "abc" takes 4 bytes but is written with size 3.
std::string chunk(const std::string& id, const std::string& body) {
  return chunk(id, body + (body.size() % 2 ? std::string(1, '\0') : ""), uint32_t(body.size()));
}
// The 16 bytes every fmt chunk starts with. The bytes per second are derived as rate * block, so a
// case with block 0 also has 0 there.
std::string fmt_body(uint32_t tag, uint32_t channels, uint32_t rate, uint32_t block, uint32_t bits) {
  return le16(tag) + le16(channels) + le32(rate) + le32(rate * block) + le16(block) + le16(bits);
}
// 40 bytes in all: the 16 of fmt_body, the extension size 22, then valid bits (2), channel mask
// (4) and a 16-byte GUID. The GUID's first two bytes are the actual format tag, and the tail is
// the same for each standard format. The "odd guid" case changes byte 39, the last one of the
// tail.
std::string extensible_body(uint32_t channels, uint32_t rate, uint32_t block, uint32_t bits,
                            uint32_t valid, uint32_t sub_format) {
  static const char tail[] = "\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71";
  // The length 14 must be given, since tail begins with a zero byte and would otherwise become an
  // empty string.
  return fmt_body(0xFFFE, channels, rate, block, bits) + le16(22) + le16(valid) + le32(0) +
         le16(sub_format) + std::string(tail, 14);
}
// The RIFF size counts what follows it, so the 4 bytes of "WAVE" are added to the chunks.
std::string wav(const std::string& chunks) { return "RIFF" + le32(uint32_t(4 + chunks.size())) + "WAVE" + chunks; }

// An 80-bit IEEE extended number from its exponent and mantissa.
std::string ext80(uint32_t sign_exponent, uint64_t mantissa) {
  // The sign is the top bit of the first 16 bits and the exponent has a bias of 0x3FFF. The
  // mantissa has an explicit leading 1 bit, so 0x3FFE with only that bit set is 0.5 and 0x401F is
  // 2^32. The refused rates below are made by changing these two numbers.
  return be16(sign_exponent) + be32(uint32_t(mantissa >> 32)) + be32(uint32_t(mantissa));
}
// As in wav, the size covers the form type as well as the chunks, but it is big-endian.
std::string aiff(const std::string& chunks, bool aifc = false) {
  std::string b = std::string(aifc ? "AIFC" : "AIFF") + chunks;
  return "FORM" + be32(uint32_t(b.size())) + b;
}
// The body is 2 + 4 + 2 + 10 = 18 bytes, or 22 with a four-letter compression code. AIFF-C needs
// the code, so leaving it out with aifc set gives the short COMM case.
std::string comm(uint32_t channels, uint32_t frames, uint32_t bits, const std::string& rate,
                 const std::string& code = "") {
  std::string body = be16(channels) + be32(frames) + be16(bits) + rate + code;
  return "COMM" + be32(uint32_t(body.size())) + body;
}
// Two zero fields, offset and block size, stand between the size and the samples. The size counts
// them, which is why the overload below adds 8. Odd data gets no pad byte, so keep it in the last
// chunk.
std::string ssnd(const std::string& data, uint32_t size) { return "SSND" + be32(size) + be32(0) + be32(0) + data; }
std::string ssnd(const std::string& data) { return ssnd(data, uint32_t(8 + data.size())); }
// Exponent 0x400E - 0x3FFF = 15, so the top 16 bits of the mantissa are the whole number: 0xAC44 =
// 44100.
const std::string k44100 = ext80(0x400E, 0xAC44000000000000ull);

// Owns the handle and closes it, also when file is null after a refused open. A copy would close
// the same handle twice, so pass it around by the unique_ptr from open_bytes.
struct Opened {
  AudioFile* file = nullptr;
  AudioFileInfo info;
  std::string error;
  ~Opened() { audio_file_close(file); }
};

// AIFF bytes get the name in.wav too, so the format has to be found from the content. Calls with
// the same directory write to the same path: finish reading one file before opening the next.
std::unique_ptr<Opened> open_bytes(const TempDir& dir, const std::string& bytes) {
  auto path = dir / "in.wav";
  write_file(path, bytes);
  auto o = std::make_unique<Opened>();
  char err[256] = {};
  o->file = audio_file_open(path.c_str(), &o->info, err, sizeof err);
  if (!o->file) {
    std::string s = err;
    std::string prefix = path.string() + ": ";
    // A message must begin with the path; the prefix is then cut off so that the cases list only
    // the reason.
    EXPECT_EQ(s.substr(0, prefix.size()), prefix);
    // substr throws when it starts past the end, so the start is capped for a message shorter than
    // the prefix.
    o->error = s.substr(std::min(prefix.size(), s.size()));
  }
  return o;
}

// step counts frames, not samples, so the buffer holds step * channels floats.
std::vector<float> read_all(AudioFile* f, uint32_t channels, size_t step = 1000) {
  std::vector<float> out;
  std::vector<float> buf(step * channels);
  for (;;) {
    size_t n = audio_file_read(f, buf.data(), step);
    out.insert(out.end(), buf.begin(), buf.begin() + long(n * channels));
    // A short read means the end. When the length is a multiple of step, one more read returns 0:
    // 1000 frames in steps of 1000 take two calls.
    if (n < step) break;
  }
  return out;
}

TEST(AudioFileOpen, RefusesBadHeadersWithTheirReason) {
  const std::string pcm16 = chunk("fmt ", fmt_body(1, 1, 8000, 2, 16));
  // Each file is meant to fail for the one reason listed, compared as exact text. In the
  // unprintable code the literal is split before "b", because b is a hex digit and would be taken
  // into the \xff escape.
  struct Case {
    const char* name;
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"short", "RIFF", "shorter than a WAV or AIFF header"},
      {"not wav", "OggS0000000000000000", "not a WAV or AIFF file"},
      {"iff", "FORM" + be32(4) + "8SVX", "an IFF file that is not AIFF"},
      {"nothing after header", wav(""), "no fmt chunk"},
      {"fmt only", wav(pcm16), "no data chunk"},
      {"data first", wav(chunk("data", "ab") + pcm16), "a data chunk before the fmt chunk"},
      {"two fmt", wav(pcm16 + pcm16), "two fmt chunks"},
      {"small fmt", wav(chunk("fmt ", std::string(14, '\0'))), "a 14-byte fmt chunk (16 at least)"},
      {"fmt cut", wav("fmt " + le32(16) + "abcd"), "a fmt chunk cut short"},
      {"list cut", wav("LIST" + le32(100) + "abcd"), "a LIST chunk cut short"},
      {"adpcm", wav(chunk("fmt ", fmt_body(0x11, 1, 8000, 256, 4))),
       "format 0x0011; this reads PCM, float, A-law and mu-law"},
      {"no channels", wav(chunk("fmt ", fmt_body(1, 0, 8000, 2, 16))), "0 channels"},
      {"257 channels", wav(chunk("fmt ", fmt_body(1, 257, 8000, 514, 16))), "257 channels"},
      {"rate 0", wav(chunk("fmt ", fmt_body(1, 1, 0, 2, 16))), "a sample rate of 0"},
      {"block 0", wav(chunk("fmt ", fmt_body(1, 2, 8000, 0, 16))), "a block of 0 bytes for 2 channels"},
      {"odd block", wav(chunk("fmt ", fmt_body(1, 2, 8000, 3, 8))), "a block of 3 bytes for 2 channels"},
      {"24 in 4 plain", wav(chunk("fmt ", fmt_body(1, 1, 8000, 4, 24))), "24-bit samples in 4 bytes for format 1"},
      {"float 16", wav(chunk("fmt ", fmt_body(3, 1, 8000, 2, 16))), "16-bit samples in 2 bytes for format 3"},
      {"short extensible", wav(chunk("fmt ", fmt_body(0xFFFE, 1, 8000, 2, 16) + le16(0))),
       "a WAVE_FORMAT_EXTENSIBLE fmt chunk too short to hold its format"},
      {"odd guid", wav(chunk("fmt ", extensible_body(1, 8000, 2, 16, 16, 1).replace(39, 1, "x"))),
       "an extensible format that is not one of the standard ones"},
      {"rf64 without ds64", "RF64" + le32(0) + "WAVE" + pcm16, "an RF64 file whose first chunk is not ds64"},
      {"short ds64", "RF64" + le32(0) + "WAVE" + chunk("ds64", std::string(16, '\0')), "a short ds64 chunk"},
      {"aiff empty", aiff(""), "no COMM chunk"},
      {"aiff comm only", aiff(comm(1, 1, 16, k44100)), "no SSND chunk"},
      {"aiff ssnd first", aiff(ssnd("ab") + comm(1, 1, 16, k44100)), "an SSND chunk before any COMM chunk"},
      {"aifc short comm", aiff(comm(1, 1, 16, k44100), true), "a 18-byte COMM chunk (22 at least)"},
      {"aiff rate +0.5", aiff(comm(1, 1, 16, ext80(0x400E, 0xAC44800000000000ull))),
       "a sample rate that is not a whole number of hertz"},
      {"aiff rate 0.5", aiff(comm(1, 1, 16, ext80(0x3FFE, 0x8000000000000000ull))), "a sample rate below 1 Hz"},
      {"aiff rate 2^32", aiff(comm(1, 1, 16, ext80(0x401F, 0x8000000000000000ull))),
       "a sample rate of 2^32 Hz or more"},
      {"aiff negative", aiff(comm(1, 1, 16, ext80(0xC00E, 0xAC44000000000000ull))), "a negative sample rate"},
      {"aiff nan", aiff(comm(1, 1, 16, ext80(0x7FFF, 0xC000000000000000ull))),
       "a sample rate that is infinite or not a number"},
      {"aiff denormal", aiff(comm(1, 1, 16, ext80(0x400E, 0x2C44000000000000ull))),
       "a sample rate that is not a normalized number"},
      {"aiff rate 0", aiff(comm(1, 1, 16, ext80(0, 0))), "a sample rate of 0"},
      {"ima adpcm", aiff(comm(1, 1, 16, k44100, std::string("ima4")), true),
       "AIFF-C compression 'ima4'; this reads uncompressed PCM, float, A-law and mu-law"},
      {"unprintable code", aiff(comm(1, 1, 16, k44100, std::string("a\x01\xff" "b", 4)), true),
       "AIFF-C compression 'a??b'; this reads uncompressed PCM, float, A-law and mu-law"},
      {"aiff 40 bits", aiff(comm(1, 1, 40, k44100)), "40-bit samples in 5 bytes"},
      {"in24 at 32 bits", aiff(comm(1, 1, 32, k44100, "in24"), true), "32-bit samples in 3 bytes"},
      {"ssnd 4 bytes", aiff(comm(1, 1, 16, k44100) + "SSND" + be32(4) + "abcd"), "a 4-byte SSND chunk (8 at least)"},
      {"ssnd offset", aiff(comm(1, 1, 16, k44100) + "SSND" + be32(10) + be32(3) + be32(0) + "ab"),
       "an SSND offset of 3 in a 10-byte chunk"},
      {"ssnd offset cut", aiff(comm(1, 1, 16, k44100) + "SSND" + be32(0) + be32(100) + be32(0) + "ab"),
       "the file ends inside SSND's offset"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    auto o = open_bytes(dir, c.bytes);
    EXPECT_EQ(o->file, nullptr) << c.name;
    EXPECT_EQ(o->error, c.reason) << c.name;
  }
}

TEST(AudioFileOpen, PathProblems) {
  // The info pointer is null throughout this test, so opening has to cope without one. The last
  // two path messages end in the system's own error text.
  char err[256];
  EXPECT_EQ(audio_file_open(nullptr, nullptr, err, sizeof err), nullptr);
  EXPECT_STREQ(err, "no path");
  EXPECT_EQ(audio_file_open("bad\xff.wav", nullptr, err, sizeof err), nullptr);
  EXPECT_STREQ(err, "bad\xff.wav: not a UTF-8 path");
  EXPECT_EQ(audio_file_open("/nonexistent/x.wav", nullptr, err, sizeof err), nullptr);
  EXPECT_STREQ(err, "/nonexistent/x.wav: No such file or directory");
  TempDir dir;
  EXPECT_EQ(audio_file_open(dir.path().c_str(), nullptr, err, sizeof err), nullptr);
  EXPECT_EQ(std::string(err), dir.path().string() + ": Is a directory");
  // A tiny buffer gets a cut, terminated message.
  char small[5];
  // Five bytes hold four characters and the terminator, so "no path" becomes "no p".
  EXPECT_EQ(audio_file_open(nullptr, nullptr, small, sizeof small), nullptr);
  EXPECT_STREQ(small, "no p");
}

TEST(AudioFileRead, SampleCodings) {
  // Integer samples are divided by the full scale of their container: 12 bits stored in 2 bytes
  // still use 32768, and 24 valid bits in 4 bytes use 2^31. The divisors are powers of two and the
  // values fit a float, so exact comparison works. The byte strings carry explicit lengths because
  // many contain zero bytes. For fl32 and ulaw the COMM chunk says 0 bits, so the sample size must
  // come from the compression code.
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<float> want;
  } cases[] = {
      {"wav 8-bit unsigned", wav(chunk("fmt ", fmt_body(1, 1, 8000, 1, 8)) + chunk("data", std::string("\x80\x00\xff", 3))),
       {0.0f, -1.0f, 127.0f / 128}},
      {"wav 16-bit", wav(chunk("fmt ", fmt_body(1, 1, 8000, 2, 16)) + chunk("data", std::string("\x00\x80\xff\x7f\x01\x00", 6))),
       {-1.0f, 32767.0f / 32768, 1.0f / 32768}},
      {"wav 12-bit in 2 bytes", wav(chunk("fmt ", fmt_body(1, 1, 8000, 2, 12)) + chunk("data", std::string("\x10\x00", 2))),
       {16.0f / 32768}},
      {"wav 24-bit", wav(chunk("fmt ", fmt_body(1, 1, 8000, 3, 24)) + chunk("data", std::string("\x00\x00\x80\x01\x00\x00", 6))),
       {-1.0f, 1.0f / 8388608}},
      {"extensible 24 in 32", wav(chunk("fmt ", extensible_body(1, 8000, 4, 32, 24, 1)) +
                                  chunk("data", std::string("\x00\x01\x00\x00\x00\x00\x00\x80", 8))),
       {256.0f / 2147483648.0f, -1.0f}},
      {"wav float", wav(chunk("fmt ", fmt_body(3, 1, 8000, 4, 32)) + chunk("data", std::string("\x00\x00\xc0\x3f", 4))),
       {1.5f}},
      {"wav double", wav(chunk("fmt ", fmt_body(3, 1, 8000, 8, 64)) + chunk("data", std::string("\x00\x00\x00\x00\x00\x00\xe0\xbf", 8))),
       {-0.5f}},
      {"wav mu-law", wav(chunk("fmt ", fmt_body(7, 1, 8000, 1, 8)) + chunk("data", std::string("\xff\x00\x80\x7f", 4))),
       {0.0f, -32124.0f / 32768, 32124.0f / 32768, -0.0f}},
      {"wav a-law", wav(chunk("fmt ", fmt_body(6, 1, 8000, 1, 8)) + chunk("data", std::string("\xd5\x55\xaa\x2a", 4))),
       {8.0f / 32768, -8.0f / 32768, 32256.0f / 32768, -32256.0f / 32768}},
      {"aiff 8-bit signed", aiff(comm(1, 3, 8, k44100) + ssnd(std::string("\x00\x80\x7f", 3))),
       {0.0f, -1.0f, 127.0f / 128}},
      {"aiff 16-bit", aiff(comm(1, 1, 16, k44100) + ssnd(std::string("\x80\x00", 2))), {-1.0f}},
      {"aifc sowt", aiff(comm(1, 1, 16, k44100, "sowt") + ssnd(std::string("\x00\x80", 2)), true), {-1.0f}},
      {"aifc fl32", aiff(comm(1, 1, 0, k44100, "fl32") + ssnd(std::string("\x3f\xc0\x00\x00", 4)), true), {1.5f}},
      {"aifc ulaw", aiff(comm(1, 1, 0, k44100, "ulaw") + ssnd(std::string("\xff", 1)), true), {0.0f}},
      {"stereo interleaved", wav(chunk("fmt ", fmt_body(1, 2, 8000, 2, 8)) + chunk("data", std::string("\x80\x00\xc0\x80", 4))),
       {0.0f, -1.0f, 0.5f, 0.0f}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    auto o = open_bytes(dir, c.bytes);
    ASSERT_NE(o->file, nullptr) << c.name << ": " << o->error;
    auto got = read_all(o->file, o->info.channels);
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    // Compares by value, so the -0.0 expected for mu-law 0x7F also matches 0.0.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], c.want[i]) << c.name << " sample " << i;
    EXPECT_EQ(audio_file_status(o->file, nullptr, 0), 0) << c.name;
  }
}

TEST(AudioFileRead, AiffRateAndInfo) {
  TempDir dir;
  // 2 channels x 2 frames x 3 bytes make the 12 bytes of sample data.
  auto o = open_bytes(dir, aiff(comm(2, 2, 24, k44100) + ssnd(std::string(12, '\0'))));
  ASSERT_NE(o->file, nullptr) << o->error;
  EXPECT_EQ(o->info.sample_rate, 44100u);
  EXPECT_EQ(o->info.channels, 2u);
  EXPECT_EQ(o->info.bytes_per_sample, 3u);
  EXPECT_EQ(o->info.frames, 2u);
}

TEST(AudioFileRead, LengthsAndTruncation) {
  const std::string fmt16 = chunk("fmt ", fmt_body(1, 1, 8000, 2, 16));
  const std::string samples(2000, '\x01');  // 1000 frames
  TempDir dir;
  {  // unknown length: read to the end, no truncation reported
    // The size 0xFFFFFFFF stands for a length not known when the header was written, so reaching
    // the end of the file is no error here.
    auto o = open_bytes(dir, wav(fmt16 + "data" + le32(0xFFFFFFFF) + samples));
    ASSERT_NE(o->file, nullptr);
    EXPECT_EQ(o->info.frames, kAudioFramesUnknown);
    // Three reads of 300 frames and a short one of 100.
    EXPECT_EQ(read_all(o->file, 1, 300).size(), 1000u);
    EXPECT_EQ(audio_file_status(o->file, nullptr, 0), 0);
  }
  {  // a partial last frame is not delivered; an odd chunk before fmt is skipped with its pad
    // The data chunk has 2001 bytes, and 2001 / 2 gives 1000 whole frames.
    auto o = open_bytes(dir, wav(chunk("junk", "abc") + fmt16 + chunk("data", samples + "x")));
    ASSERT_NE(o->file, nullptr) << o->error;
    EXPECT_EQ(o->info.frames, 1000u);
    EXPECT_EQ(read_all(o->file, 1).size(), 1000u);
    EXPECT_EQ(audio_file_status(o->file, nullptr, 0), 0);
  }
  {  // data chunk longer than the file
    // 4000 bytes in the header promise 2000 frames, but only 1000 follow. Those are still
    // delivered, and the status turns to -1 to report the loss.
    auto o = open_bytes(dir, wav(fmt16 + chunk("data", samples, 4000)));
    ASSERT_NE(o->file, nullptr);
    EXPECT_EQ(read_all(o->file, 1, 4096).size(), 1000u);
    char err[256];
    EXPECT_EQ(audio_file_status(o->file, err, sizeof err), -1);
    EXPECT_STREQ(err, "the samples end before the 2000 frames the header promised");
  }
  {  // RF64 takes its length from ds64
    // Three 64-bit numbers, low half first: RIFF size, data size and sample count. The 1200 data
    // bytes are 600 frames, so reading must stop there although 2000 bytes follow.
    std::string body = le32(0) + le32(0) + le32(1200) + le32(0) + le32(600) + le32(0);
    auto o = open_bytes(dir, "RF64" + le32(0xFFFFFFFF) + "WAVE" + chunk("ds64", body) + fmt16 +
                                 "data" + le32(0xFFFFFFFF) + samples);
    ASSERT_NE(o->file, nullptr) << o->error;
    EXPECT_EQ(o->info.frames, 600u);
    EXPECT_EQ(read_all(o->file, 1).size(), 600u);
  }
  {  // AIFF SSND of size 0 runs to the end; a short SSND is flagged at once
    // The COMM chunk says 5 frames, yet all 1000 come out: with an SSND size of 0 the length
    // counts as unknown.
    auto o = open_bytes(dir, aiff(comm(1, 5, 16, k44100) + ssnd(samples, 0)));
    ASSERT_NE(o->file, nullptr) << o->error;
    EXPECT_EQ(o->info.frames, kAudioFramesUnknown);
    EXPECT_EQ(read_all(o->file, 1).size(), 1000u);
    // Here the SSND size is real, 8 + 2000 bytes, so info gives the 1000 frames present while the
    // error names the 5000 from COMM.
    auto s = open_bytes(dir, aiff(comm(1, 5000, 16, k44100) + ssnd(samples)));
    ASSERT_NE(s->file, nullptr) << s->error;
    EXPECT_EQ(s->info.frames, 1000u);
    EXPECT_EQ(read_all(s->file, 1).size(), 1000u);
    char err[256];
    EXPECT_EQ(audio_file_status(s->file, err, sizeof err), -1);
    EXPECT_STREQ(err, "the samples end before the 5000 frames the header promised");
  }
}

}  // namespace
}  // namespace zelvor

namespace zelvor {
namespace {

// "-" reads standard input, here a pipe, without seeking; close leaves it open.
TEST(AudioFileOpen, StandardInputPipe) {
  // The LIST chunk has an odd body, so its 3 bytes and the pad must be read past, as a pipe can't
  // seek.
  const std::string bytes = wav(chunk("LIST", "odd") + chunk("fmt ", fmt_body(1, 1, 8000, 2, 16)) +
                                chunk("data", std::string(20000, '\x40')));
  // Keeps the real standard input so that it can be put back after the read.
  int saved = dup(0);
  int fd[2];
  ASSERT_EQ(pipe(fd), 0);
  ASSERT_EQ(dup2(fd[0], 0), 0);
  // Descriptor 0 now refers to the read end, so the first descriptor for it is no longer needed.
  close(fd[0]);
  // A write to a full pipe blocks until someone reads, so the bytes come from a second thread
  // while this one opens and reads.
  std::thread writer([&] {
    // Pieces of 777 bytes end in the middle of headers and of 2-byte samples, so the reader has to
    // join partial reads.
    for (size_t at = 0; at < bytes.size(); at += 777)
      if (write(fd[1], bytes.data() + at, std::min<size_t>(777, bytes.size() - at)) < 0) break;
    // The reader sees the end of the input only once the write end is closed.
    close(fd[1]);
  });
  AudioFileInfo info;
  char err[256] = {};
  AudioFile* f = audio_file_open("-", &info, err, sizeof err);
  std::vector<float> got;
  if (f) got = read_all(f, 1, 333);
  audio_file_close(f);
  writer.join();
  // fcntl gives -1 for a closed descriptor. This has to come before the dup2 below, which would
  // open 0 again in any case.
  EXPECT_NE(fcntl(0, F_GETFD), -1);  // still open
  dup2(saved, 0);
  close(saved);
  // An ASSERT leaves the test at once, so it waits until the thread is joined and standard input
  // is restored. Leaving with the thread still joinable would end the whole program.
  ASSERT_NE(f, nullptr) << err;
  EXPECT_EQ(info.frames, 10000u);
  ASSERT_EQ(got.size(), 10000u);
  // Both bytes of a sample are 0x40, so it is 16448 / 32768 = 0.501953125, which a float holds
  // exactly.
  EXPECT_EQ(got[9999], float(0x4040) / 32768);
}

}  // namespace
}  // namespace zelvor
