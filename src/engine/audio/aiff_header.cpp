// The AIFF and AIFF-C header, parsed strictly up to the first sample.

#include <cstdio>
#include <cstring>

#include "engine/audio/audio_file_impl.h"

namespace zelvor::audio_detail {
namespace {

// Walks the chunks that follow the 12-byte file header, taking the format from COMM and stopping
// at SSND with the stream on its first sample. Because the stream can't be rewound, COMM has to
// come first: the SSND step divides by the frame size that COMM set. For AIFF-C, the compression
// code is looked up in a table that yields the sample format, width and byte order. Each failure
// writes its own reason for the caller to show.
struct Compression {
  char code[5];
  uint32_t format;
  uint32_t bytes;  // 0: from the bit depth
  bool little_endian;
};

// In the order they are tested.
const Compression kCompressions[] = {
    {"NONE", kAudioFormatPcm, 0, false},   {"twos", kAudioFormatPcm, 0, false},
    {"in24", kAudioFormatPcm, 3, false},   {"in32", kAudioFormatPcm, 4, false},
    {"sowt", kAudioFormatPcm, 0, true},    {"fl32", kAudioFormatFloat, 4, false},
    {"FL32", kAudioFormatFloat, 4, false}, {"fl64", kAudioFormatFloat, 8, false},
    {"FL64", kAudioFormatFloat, 8, false}, {"ulaw", kAudioFormatMulaw, 1, false},
    {"ULAW", kAudioFormatMulaw, 1, false}, {"alaw", kAudioFormatAlaw, 1, false},
    {"ALAW", kAudioFormatAlaw, 1, false},
};

// The 80-bit IEEE extended sample rate as whole hertz, or false with the reason.
bool read_rate(const unsigned char* p, uint32_t* rate, char* reason) {
  // The top bit is the sign, tested separately below, so it is masked off the exponent here.
  uint32_t exponent = be16(p) & 0x7FFF;
  uint64_t mantissa = be64(p + 2);
  const char* why = nullptr;
  if (p[0] & 0x80) {
    why = "a negative sample rate";
  } else if (exponent == 0 && mantissa == 0) {
    why = "a sample rate of 0";
  } else if (exponent == 0x7FFF) {
    why = "a sample rate that is infinite or not a number";
  } else if (!(mantissa >> 63)) {
    why = "a sample rate that is not a normalized number";
  } else if (exponent < 0x3FFF) {
    why = "a sample rate below 1 Hz";
  } else if (exponent > 0x401E) {
    why = "a sample rate of 2^32 Hz or more";
  } else {
    // The value is mantissa * 2^(exponent - 0x403E), so shifting right by the difference leaves
    // whole hertz. For 44,100 Hz the exponent is 0x400E and the mantissa starts 0xAC44: the shift
    // is 48 and the result 0xAC44 = 44,100. Any bit lost in the shift would be a fraction of a
    // hertz, hence the mask test.
    uint32_t shift = 0x403E - exponent;  // 32 to 63
    if (mantissa & ((uint64_t{1} << shift) - 1)) {
      why = "a sample rate that is not a whole number of hertz";
    } else {
      *rate = uint32_t(mantissa >> shift);
      return true;
    }
  }
  std::snprintf(reason, kReasonSize, "%s", why);
  return false;
}

bool parse_comm(Reader& r, bool aifc, uint32_t size, char* reason) {
  unsigned char b[22] = {};
  uint32_t head = size < 22 ? size : 22;
  // Fields beyond the first 22 bytes, such as AIFF-C's compression name, are skipped along with
  // the pad byte of an odd size. A 25-byte chunk reads 22 and skips 3 + 1.
  if (!read_exact(r, b, head) || !skip_bytes(r, uint64_t(size - head) + (size & 1))) {
    std::snprintf(reason, kReasonSize, "a COMM chunk cut short");
    return false;
  }
  uint32_t minimum = aifc ? 22 : 18;
  if (size < minimum) {
    std::snprintf(reason, kReasonSize, "a %u-byte COMM chunk (%u at least)", size, minimum);
    return false;
  }
  uint32_t channels = be16(b), frames = be32(b + 2), bits = be16(b + 6), rate = 0;
  if (!read_rate(b + 8, &rate, reason)) return false;
  if (channels == 0 || channels > 256) {
    std::snprintf(reason, kReasonSize, "%u channels", channels);
    return false;
  }
  uint32_t format = kAudioFormatPcm, bytes = 0;
  bool little = false;
  if (aifc) {
    const Compression* found = nullptr;
    for (const auto& c : kCompressions) {
      if (std::memcmp(b + 18, c.code, 4) == 0) {
        found = &c;
        break;
      }
    }
    if (!found) {
      char shown[5] = {};
      for (int i = 0; i < 4; ++i) shown[i] = b[18 + i] >= 0x20 && b[18 + i] <= 0x7E ? char(b[18 + i]) : '?';
      std::snprintf(reason, kReasonSize,
                    "AIFF-C compression '%s'; this reads uncompressed PCM, float, A-law and mu-law", shown);
      return false;
    }
    format = found->format;
    bytes = found->bytes;
    little = found->little_endian;
  }
  if (format == kAudioFormatPcm) {
    // Bit depths round up to whole bytes, so 20-bit samples take 3. The check below also catches a
    // fixed width that is too narrow, such as 32 bits declared with in24.
    if (bytes == 0) bytes = (bits + 7) / 8;
    if (bits < 1 || bits > 32 || bytes * 8 < bits) {
      std::snprintf(reason, kReasonSize, "%u-bit samples in %u bytes", bits, bytes);
      return false;
    }
  }
  r.info.sample_rate = rate;
  r.info.channels = channels;
  r.info.format = format;
  r.info.bytes_per_sample = bytes;
  // Channels and bytes are both at least 1 here, so block is never 0 and can be divided by. The
  // largest, 256 channels of 8 bytes, is 2,048 and fits the read buffer many times over.
  r.block = channels * bytes;
  r.big_endian = !little;
  // AIFF stores 8-bit samples as signed values, where WAV stores them unsigned.
  r.signed_8bit = true;
  r.frames_promised = frames;
  if (format == kAudioFormatMulaw) build_mulaw_table(r.law_table);
  if (format == kAudioFormatAlaw) build_alaw_table(r.law_table);
  return true;
}

bool parse_ssnd(Reader& r, uint32_t size, char* reason) {
  // Sizes 1 to 7 can't hold the offset and block-size fields, and refusing them keeps size - 8
  // below from wrapping. Size 0 passes and means the length is unknown.
  if (size >= 1 && size <= 7) {
    std::snprintf(reason, kReasonSize, "a %u-byte SSND chunk (8 at least)", size);
    return false;
  }
  unsigned char b[8];
  if (!read_exact(r, b, 8)) {
    std::snprintf(reason, kReasonSize, "an SSND chunk cut short");
    return false;
  }
  uint32_t offset = be32(b);
  if (size != 0 && offset > size - 8) {
    std::snprintf(reason, kReasonSize, "an SSND offset of %u in a %u-byte chunk", offset, size);
    return false;
  }
  if (!skip_bytes(r, offset)) {
    std::snprintf(reason, kReasonSize, "the file ends inside SSND's offset");
    return false;
  }
  if (size == 0) {
    r.length_unknown = true;
    r.info.frames = kAudioFramesUnknown;
    r.data_left = kAudioFramesUnknown;
    r.frames_promised = kAudioFramesUnknown;
    return true;
  }
  // Division drops a trailing partial frame. With 4-byte frames, a size of 4,008 and offset 0 hold
  // 1,000 frames; if COMM promised 1,200, 1,000 are offered and ended_early is set before any
  // sample is read.
  uint64_t held = (uint64_t(size) - 8 - offset) / r.block;
  uint64_t frames = held < r.frames_promised ? held : r.frames_promised;
  r.info.frames = frames;
  r.data_left = frames * r.block;
  if (held < r.frames_promised) r.ended_early = true;
  return true;
}

}  // namespace

bool parse_aiff(Reader& r, bool aifc, char* reason) {
  bool have_comm = false;
  for (;;) {
    unsigned char h[8];
    if (!read_exact(r, h, 8)) {
      std::snprintf(reason, kReasonSize, have_comm ? "no SSND chunk" : "no COMM chunk");
      return false;
    }
    const char* id = reinterpret_cast<const char*>(h);
    uint32_t size = be32(h + 4);
    if (std::memcmp(id, "COMM", 4) == 0) {
      if (have_comm) {
        std::snprintf(reason, kReasonSize, "two COMM chunks");
        return false;
      }
      if (!parse_comm(r, aifc, size, reason)) return false;
      have_comm = true;
    } else if (std::memcmp(id, "SSND", 4) == 0) {
      if (!have_comm) {
        std::snprintf(reason, kReasonSize, "an SSND chunk before any COMM chunk");
        return false;
      }
      // Parsing ends here whatever the result, so chunks after the samples are never looked at.
      return parse_ssnd(r, size, reason);
    } else if (!skip_chunk(r, id, size, reason)) {
      return false;
    }
  }
}

}  // namespace zelvor::audio_detail
