// ffmpeg's WAV output, read from a pipe: the header, then samples to the end of the stream
// whatever the data chunk's size says (a pipe cannot be rewound to fix it).

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "decode/converted_audio.h"
#include "decode/ffmpeg.h"
#include "zelvor/audio.h"

namespace zelvor {
namespace {

// Reads up to n bytes; -1 on an error other than an interruption.
long read_some(int fd, void* dst, size_t n) {
  // A pipe can hand over fewer bytes than asked for, so reading goes on until n are there. A
  // shorter count therefore means the stream ended.
  size_t got = 0;
  while (got < n) {
    ssize_t k = ::read(fd, static_cast<char*>(dst) + got, n - got);
    if (k > 0) {
      got += size_t(k);
    } else if (k == 0) {
      break;
    } else if (errno != EINTR) {
      return -1;
    }
  }
  return long(got);
}

// Uses errno, so it has to be called straight after the failed read.
DecodeResult read_error() {
  return DecodeResult::fail("decode.unreadable", std::string("ffmpeg's output: ") + std::strerror(errno));
}

// Built byte by byte, whatever the machine's own byte order: 44 AC 00 00 gives 44,100.
uint32_t le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

DecodeResult read_wav_stream(int fd) {
  unsigned char head[12];
  long n = read_some(fd, head, 12);
  if (n < 0) return read_error();
  if (n < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
    return DecodeResult::none();
  bool have_fmt = false;
  uint32_t rate = 0, channels = 0, mask = 0;
  for (;;) {
    unsigned char h[8];
    n = read_some(fd, h, 8);
    if (n < 0) return read_error();
    if (n < 8) return DecodeResult::none();
    uint32_t size = le32(h + 4);
    // RIFF chunks are padded to an even length, so a size of 17 takes 18 bytes in the stream.
    uint64_t padded = uint64_t(size) + (size & 1);
    if (std::memcmp(h, "fmt ", 4) == 0) {
      // The fields read below need 16 bytes, and the upper limit keeps the padded chunk within b.
      if (size < 16 || size > 64) return DecodeResult::none();
      unsigned char b[66];
      n = read_some(fd, b, size_t(padded));
      if (n < 0) return read_error();
      if (uint64_t(n) < padded) return DecodeResult::none();
      uint32_t tag = le16(b), bits = le16(b + 14);
      bool ok = tag == 3;
      mask = 0;
      // Tag 3 is plain float. The extensible tag keeps the real format at offset 24 and the
      // speaker mask at 20, which takes a chunk of at least 40 bytes.
      if (tag == 0xFFFE && size >= 40 && le16(b + 24) == 3) {
        ok = true;
        mask = le32(b + 20);
      }
      channels = le16(b + 2);
      rate = le32(b + 4);
      if (!ok || bits != 32 || channels == 0) return DecodeResult::none();
      have_fmt = true;
    } else if (std::memcmp(h, "data", 4) == 0) {
      break;
    } else {
      // A pipe can't seek, so other chunks are read and dropped: 10,000 bytes go as 4096, 4096 and
      // 1808.
      char skip[4096];
      while (padded > 0) {
        size_t piece = padded < sizeof skip ? size_t(padded) : sizeof skip;
        n = read_some(fd, skip, piece);
        if (n < 0) return read_error();
        if (size_t(n) < piece) return DecodeResult::none();
        padded -= piece;
      }
    }
  }
  if (!have_fmt) return DecodeResult::none();

  ConvertedAudio audio;
  if (const char* key = audio.open(rate, channels, mask, kAudioFramesUnknown))
    return DecodeResult::fail(key, fmt::format("{} channels at {} Hz", channels, rate));
  const size_t frame_bytes = size_t(channels) * 4;
  // Rounded down to whole frames: six channels make 24-byte frames, so 65,520 of the 65,536 bytes
  // are used.
  const size_t capacity = 65536 / frame_bytes * frame_bytes;
  // Allocated as floats so that the bytes read are aligned for the converter.
  std::vector<float> buffer(65536 / 4);
  auto* bytes = reinterpret_cast<unsigned char*>(buffer.data());
  size_t held = 0;
  for (;;) {
    ssize_t k = ::read(fd, bytes + held, capacity - held);
    if (k < 0) {
      if (errno == EINTR) continue;
      return read_error();
    }
    if (k == 0) break;
    held += size_t(k);
    // A read may end inside a frame. With 8-byte frames and 20 bytes held, two frames are fed and
    // the last 4 bytes move to the front, where the next read continues them.
    size_t frames = held / frame_bytes;
    if (frames > 0) {
      if (!audio.feed(buffer.data(), frames)) return DecodeResult::fail("problem.memory");
      size_t used = frames * frame_bytes;
      std::memmove(bytes, bytes + used, held - used);
      held -= used;
    }
  }
  // Bytes of an incomplete last frame are dropped. A stream without frames can still give a
  // samples result with an empty buffer, which run_ffmpeg turns into no audio.
  if (!audio.finish()) return DecodeResult::fail("problem.memory");
  return DecodeResult::of(std::move(audio.samples()));
}

}  // namespace zelvor
